/*
 * Checks three predicates of Trust without a server or network: whether an address is loopback,
 * whether a host string is, and whether a request's Host and Origin headers mark it as foreign. Qt
 * Test pairs each `_data` slot with the test of the same name and runs that test once per row. The
 * column names are the link between the two, so a rename or a change of type must be made on both
 * sides.
 */
#include "server/trust.h"

#include <QHostAddress>
#include <QSysInfo>
#include <QTest>

// The one place that decides what is this computer: addresses, host names and Host headers.
// Who is this computer's user is tested through the router (tests/store/tst_routing.cpp) and
// end to end (tst_trustboundary).
class TestTrust : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void isLoopback_data();
    void isLoopback();
    void isLoopbackHost_data();
    void isLoopbackHost();
    void isForeign_data();
    void isForeign();
};

void TestTrust::isLoopback_data()
{
    QTest::addColumn<QHostAddress>("address");
    QTest::addColumn<bool>("loopback");
    const auto row = [](const char *text, bool loopback) {
        QTest::newRow(text) << QHostAddress(QString::fromLatin1(text)) << loopback;
    };
    row("127.0.0.1", true);
    row("127.255.0.1", true);
    row("127.0.0.0", true);
    row("126.255.255.255", false);
    row("128.0.0.1", false);
    row("10.0.0.1", false);
    row("0.0.0.0", false);
    row("::1", true);
    row("::", false);
    row("::2", false);
    // An IPv4 address inside an IPv6 one is judged by its IPv4 part, both in the mapped form
    // (::ffff:a.b.c.d) and in the form with 96 zero bits in front.
    row("::ffff:127.0.0.1", true);
    row("::ffff:127.1.2.3", true);
    row("::ffff:10.0.0.1", false);
    row("::127.0.0.1", true);
    row("::10.0.0.1", false);
    row("::1:127.0.0.1", false);
    row("64:ff9b::127.0.0.1", false);
    row("fe80::1", false);
    row("1::1", false);
    QTest::newRow("null") << QHostAddress() << false;
    QTest::newRow("any") << QHostAddress(QHostAddress::Any) << false;
}

void TestTrust::isLoopback()
{
    QFETCH(QHostAddress, address);
    QTEST(Trust::isLoopback(address), "loopback");
}

// A host as a URL gives it: the usage address may be http only to such a host.
void TestTrust::isLoopbackHost_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("loopback");
    for (const char *host : {"localhost", "LocalHost", "127.0.0.1", "127.9.8.7", "::1",
             "::ffff:127.0.0.1", "::127.0.0.1"})
        QTest::addRow("%s", host) << QString::fromLatin1(host) << true;
    // Near misses: a trailing dot, a longer name that begins with a loopback one, and an IPv6
    // address still in its brackets must all fail.
    for (const char *host : {"", "localhost.", "localhost.example", "127.0.0.1.example", "10.0.0.1",
             "::ffff:10.0.0.1", "[::1]", "example.com", "0.0.0.0"})
        QTest::addRow("not %s", host) << QString::fromLatin1(host) << false;
}

void TestTrust::isLoopbackHost()
{
    QFETCH(QString, host);
    QTEST(Trust::isLoopbackHost(host), "loopback");
}

void TestTrust::isForeign_data()
{
    QTest::addColumn<QString>("host"); // empty: none sent
    QTest::addColumn<QString>("origin"); // empty: none sent
    QTest::addColumn<bool>("foreign");
    // Only the first label is kept, so a machine named studio.example.net gives "studio", and the
    // rows below can append a port or another domain.
    const QString own = QSysInfo::machineHostName().section(QLatin1Char('.'), 0, 0);
    const auto row = [](const char *name, const QString &host, const QString &origin,
                         bool foreign) { QTest::newRow(name) << host << origin << foreign; };
    const QString none;
    // What the tablet, the page and other Tolvanes send.
    row("no Host", none, none, false);
    row("LAN address", QStringLiteral("192.168.1.20:47823"), none, false);
    row("IPv6 address", QStringLiteral("[fe80::1]:47823"), none, false);
    row("loopback", QStringLiteral("127.0.0.1:47823"), none, false);
    row("mDNS name", QStringLiteral("Studio.local:47823"), none, false);
    row("mDNS name with its dot", QStringLiteral("studio.local.:47823"), none, false);
    row("own name", own + QStringLiteral(":47823"), none, false);
    row("own name with its domain", own + QStringLiteral(".example.org"), none, false);
    row("the page posting to itself", QStringLiteral("192.168.1.20:47823"),
        QStringLiteral("http://192.168.1.20:47823"), false);
    // What a page of another site sends.
    row("another site's page", QStringLiteral("127.0.0.1:47823"),
        QStringLiteral("https://evil.example"), true);
    // Here "null" is the literal text a browser sends for an opaque origin, unlike the empty
    // string, which leaves the header out.
    row("a sandboxed page", QStringLiteral("127.0.0.1:47823"), QStringLiteral("null"), true);
    // Host and port must both match: 8080 differs from 47823, though the address is the same.
    row("another port of this host", QStringLiteral("127.0.0.1:47823"),
        QStringLiteral("http://127.0.0.1:8080"), true);
    row("an origin without a Host", none, QStringLiteral("http://127.0.0.1:47823"), true);
    // With no Origin sent, the Host name alone has to decide.
    row("a rebound name", QStringLiteral("rebind.evil.example:47823"), none, true);
    row("a name that starts like ours", own + QStringLiteral("x.evil.example"), none, true);
    row("a broken Host", QStringLiteral("[::1:47823"), none, true);
}

void TestTrust::isForeign()
{
    QFETCH(QString, host);
    QFETCH(QString, origin);
    Request request;
    request.method = QStringLiteral("GET");
    request.path = QStringLiteral("/snapshot");
    // An empty column leaves the header absent instead of inserting an empty value. The keys are
    // lower case.
    if (!host.isEmpty())
        request.headers.insert(QStringLiteral("host"), host);
    if (!origin.isEmpty())
        request.headers.insert(QStringLiteral("origin"), origin);
    QTEST(Trust::isForeign(request), "foreign");
}

QTEST_GUILESS_MAIN(TestTrust)
#include "tst_trust.moc"
