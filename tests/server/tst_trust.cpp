#include "server/trust.h"

#include <QHostAddress>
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
    for (const char *host : {"", "localhost.", "localhost.example", "127.0.0.1.example", "10.0.0.1",
             "::ffff:10.0.0.1", "[::1]", "example.com", "0.0.0.0"})
        QTest::addRow("not %s", host) << QString::fromLatin1(host) << false;
}

void TestTrust::isLoopbackHost()
{
    QFETCH(QString, host);
    QTEST(Trust::isLoopbackHost(host), "loopback");
}

QTEST_GUILESS_MAIN(TestTrust)
#include "tst_trust.moc"
