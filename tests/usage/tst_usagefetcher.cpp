#include "usage/fetcherror.h"
#include "usage/usagefetcher.h"

#include "cannedserver.h"
#include "logrecorder.h"
#include "mockclock.h"
#include "testhome.h"
#include "usagereporttestdata.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <sys/socket.h>

#include <memory>

using namespace UsageReportTestData;

namespace {

const QString token = QStringLiteral("sk-ant-oat01-test-token-7f3a");

QByteArray credentialsJson(
    const QString &accessToken, std::optional<qint64> expiresAtMs = {}, const QString &plan = {})
{
    QJsonObject oauth {{QStringLiteral("accessToken"), accessToken},
        {QStringLiteral("refreshToken"), QStringLiteral("sk-ant-ort01-refresh")}};
    if (expiresAtMs)
        oauth.insert(QStringLiteral("expiresAt"), *expiresAtMs);
    if (!plan.isNull())
        oauth.insert(QStringLiteral("subscriptionType"), plan);
    return QJsonDocument(QJsonObject {{QStringLiteral("claudeAiOauth"), oauth}}).toJson();
}

QString jsonReaderText(const QByteArray &body)
{
    QJsonParseError error;
    QJsonDocument::fromJson(body, &error);
    return error.errorString();
}

} // namespace

class TestUsageFetcher : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<MockClock> m_clock;

    ClaudePaths paths() const { return ClaudePaths(m_home->dirs()); }

    bool writeCredentials(const QByteArray &json)
    {
        return m_home->write(QStringLiteral(".claude/.credentials.json"), json);
    }

    // One fetch to its end; none when `done` did not run within `timeoutMs` or ran twice.
    std::optional<UsageReport> fetchOnce(UsageFetcher &fetcher, int timeoutMs = 10000)
    {
        QObject context;
        int calls = 0;
        std::optional<UsageReport> result;
        fetcher.fetch(&context, [&](UsageReport report) {
            ++calls;
            result = std::move(report);
        });
        if (!QTest::qWaitFor([&] { return calls > 0; }, timeoutMs))
            return std::nullopt;
        // A second call would come from an event already queued or a signal still pending.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return calls == 1 ? result : std::nullopt;
    }

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<TestHome>();
        QVERIFY(m_home->isValid());
        m_clock = std::make_unique<MockClock>();
        QVERIFY(writeCredentials(credentialsJson(token)));
    }

    void cleanup()
    {
        m_clock.reset();
        m_home.reset();
    }

    void requestCarriesTheThreeHeadersInOrder_data()
    {
        QTest::addColumn<QHostAddress>("address");
        QTest::addColumn<QString>("originPattern");
        QTest::newRow("IPv4") << QHostAddress(QHostAddress::LocalHost)
                              << QStringLiteral("http://127.0.0.1:%1");
        QTest::newRow("trailing slash")
            << QHostAddress(QHostAddress::LocalHost) << QStringLiteral("http://127.0.0.1:%1/");
        QTest::newRow("IPv6") << QHostAddress(QHostAddress::LocalHostIPv6)
                              << QStringLiteral("http://[::1]:%1");
        QTest::newRow("localhost")
            << QHostAddress(QHostAddress::LocalHost) << QStringLiteral("http://localhost:%1");
    }

    void requestCarriesTheThreeHeadersInOrder()
    {
        QFETCH(QHostAddress, address);
        QFETCH(QString, originPattern);
        CannedServer server(
            CannedServer::httpReply(200, "{}"), CannedServer::Behaviour::answer, address);
        QVERIFY(server.isListening());
        UsageFetcher fetcher(paths(), originPattern.arg(server.port()), m_clock->clock());

        const std::optional<UsageReport> report = fetchOnce(fetcher);
        QVERIFY(report);
        QCOMPARE(*report, success({}, m_clock->now()));
        QCOMPARE(server.requests().size(), 1);

        const QByteArray raw = server.requests().first();
        const QList<QByteArray> lines = raw.chopped(4).split('\n');
        QCOMPARE(lines.first(), QByteArray("GET /api/oauth/usage HTTP/1.1\r"));
        QList<QByteArray> names;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line
                = lines.at(i).endsWith('\r') ? lines.at(i).chopped(1) : lines.at(i);
            const qsizetype colon = line.indexOf(':');
            QVERIFY2(colon > 0, line.constData());
            names.append(line.left(colon));
        }
        const QList<QByteArray> ours {"Authorization", "anthropic-beta", "User-Agent"};
        QList<QByteArray> oursAsSent;
        for (const QByteArray &name : names) {
            if (ours.contains(name))
                oursAsSent.append(name);
            else
                QVERIFY2(
                    QList<QByteArray>({"Host", "Connection", "Accept-Encoding", "Accept-Language"})
                        .contains(name),
                    name.constData());
        }
        QCOMPARE(oursAsSent, ours);
        for (const QByteArray &line : {"Authorization: Bearer " + token.toUtf8(),
                 QByteArray("anthropic-beta: oauth-2025-04-20"),
                 QByteArray("User-Agent: sablewick")})
            QVERIFY2(raw.contains("\r\n" + line + "\r\n"), line.constData());
        QCOMPARE(raw.count(token.toUtf8()), 1);
    }

    void serverCookiesStayBehind()
    {
        CannedServer server(
            CannedServer::httpReply(200, "{}", "Set-Cookie: session=abc123; Path=/\r\n"));
        QVERIFY(server.isListening());
        UsageFetcher fetcher(paths(), server.origin(), m_clock->clock());
        QVERIFY(fetchOnce(fetcher));
        QVERIFY(fetchOnce(fetcher));
        QCOMPARE(server.requests().size(), 2);
        QVERIFY(!server.requests().last().contains("abc123"));
    }

    void reportFromReply_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("plan");
        QTest::addColumn<UsageReport>("expected");

        const QDateTime now = MockClock().now();
        const QDateTime tenAm = utc(2025, 1, 1, 10, 0, 0);

        QTest::newRow("401") << 401 << QByteArray(R"({"five_hour":{"utilization":1}})")
                             << QStringLiteral("max") << failure(FetchError::expired(), now);
        QTest::newRow("500") << 500 << QByteArray("{}") << QStringLiteral("max")
                             << failure(FetchError::http(500), now);
        QTest::newRow("204 without body")
            << 204 << QByteArray() << QString() << failure(FetchError::http(204), now);
        QTest::newRow("not JSON") << 200 << QByteArray("<html>busy</html>") << QStringLiteral("max")
                                  << failure(jsonReaderText("<html>busy</html>"), false, now);
        QTest::newRow("empty body")
            << 200 << QByteArray() << QString() << failure(jsonReaderText(""), false, now);
        QTest::newRow("truncated JSON")
            << 200 << QByteArray(R"({"five_hour":{"utilization":)") << QString()
            << failure(jsonReaderText(R"({"five_hour":{"utilization":)"), false, now);
        QTest::newRow("JSON array") << 200 << QByteArray(R"([{"five_hour":{"utilization":1}}])")
                                    << QString() << failure(FetchError::badResponse(), now);
        QTest::newRow("empty array")
            << 200 << QByteArray("[]") << QString() << failure(FetchError::badResponse(), now);
        QTest::newRow("empty object") << 200 << QByteArray("{}") << QString() << success({}, now);

        QTest::newRow("all windows in the fixed order")
            << 200
            << QByteArray(R"({"seven_day_sonnet":{"utilization":4},"seven_day_opus":)"
                          R"({"utilization":3},"seven_day":{"utilization":2},)"
                          R"("five_hour":{"utilization":1},"extra_usage":{"utilization":9}})")
            << QString()
            << success({window("five_hour", 1), window("seven_day", 2), window("seven_day_opus", 3),
                           window("seven_day_sonnet", 4)},
                   now);
        QTest::newRow("null and missing windows")
            << 200
            << QByteArray(R"({"seven_day_opus":null,"seven_day_sonnet":{"utilization":4},)"
                          R"("five_hour":{"utilization":1}})")
            << QString() << success({window("five_hour", 1), window("seven_day_sonnet", 4)}, now);
        QTest::newRow("windows that are not objects")
            << 200
            << QByteArray(
                   R"({"five_hour":42,"seven_day":"12","seven_day_opus":[{"utilization":3}],)"
                   R"("seven_day_sonnet":true})")
            << QString() << success({}, now);
        QTest::newRow("precise wins over plain")
            << 200 << QByteArray(R"({"five_hour":{"utilization_precise":12.5,"utilization":13}})")
            << QString() << success({window("five_hour", 12.5)}, now);
        QTest::newRow("precise null falls through")
            << 200 << QByteArray(R"({"five_hour":{"utilization_precise":null,"utilization":13}})")
            << QString() << success({window("five_hour", 13)}, now);
        QTest::newRow("precise text falls through")
            << 200 << QByteArray(R"({"five_hour":{"utilization_precise":"12.5","utilization":13}})")
            << QString() << success({window("five_hour", 13)}, now);
        QTest::newRow("precise alone")
            << 200 << QByteArray(R"({"seven_day":{"utilization_precise":0.25}})") << QString()
            << success({window("seven_day", 0.25)}, now);
        QTest::newRow("no utilisation drops the window")
            << 200
            << QByteArray(R"({"five_hour":{"resets_at":"2025-01-01T10:00:00Z"},)"
                          R"("seven_day":{"utilization":"42"},"seven_day_opus":{"utilization":7}})")
            << QString() << success({window("seven_day_opus", 7)}, now);
        QTest::newRow("percent unchanged")
            << 200
            << QByteArray(R"({"five_hour":{"utilization":150.125},"seven_day":{"utilization":-3},)"
                          R"("seven_day_opus":{"utilization":0}})")
            << QString()
            << success({window("five_hour", 150.125), window("seven_day", -3),
                           window("seven_day_opus", 0)},
                   now);
        QTest::newRow("reset with six fractional digits and +00:00")
            << 200
            << QByteArray(
                   R"({"five_hour":{"utilization":42,"resets_at":"2025-01-01T10:00:00.123456+00:00"}})")
            << QString() << success({window("five_hour", 42, tenAm)}, now);
        QTest::newRow("reset with Z")
            << 200
            << QByteArray(R"({"five_hour":{"utilization":42,"resets_at":"2025-01-01T10:00:00Z"}})")
            << QString() << success({window("five_hour", 42, tenAm)}, now);
        QTest::newRow("reset with a local offset")
            << 200
            << QByteArray(
                   R"({"five_hour":{"utilization":42,"resets_at":"2025-01-01T15:30:00.5+05:30"}})")
            << QString() << success({window("five_hour", 42, tenAm)}, now);
        QTest::newRow("reset as calendar date only")
            << 200 << QByteArray(R"({"five_hour":{"utilization":42,"resets_at":"2025-01-01"}})")
            << QString() << success({window("five_hour", 42)}, now);
        QTest::newRow("reset null or a number")
            << 200
            << QByteArray(R"({"five_hour":{"utilization":1,"resets_at":null},)"
                          R"("seven_day":{"utilization":2,"resets_at":1735725600}})")
            << QString() << success({window("five_hour", 1), window("seven_day", 2)}, now);
        QTest::newRow("plan max") << 200 << QByteArray("{}") << QStringLiteral("max")
                                  << success({}, now, QStringLiteral("Max"));
        QTest::newRow("plan pro plan") << 200 << QByteArray("{}") << QStringLiteral("pro plan")
                                       << success({}, now, QStringLiteral("Pro Plan"));
    }

    void reportFromReply()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, plan);
        QFETCH(UsageReport, expected);
        QVERIFY(writeCredentials(credentialsJson(token, std::nullopt, plan)));
        CannedServer server(CannedServer::httpReply(status, body));
        QVERIFY(server.isListening());
        UsageFetcher fetcher(paths(), server.origin(), m_clock->clock());

        const std::optional<UsageReport> report = fetchOnce(fetcher);
        QVERIFY(report);
        QCOMPARE(*report, expected);
        QCOMPARE(server.requests().size(), 1);
    }

    void redirectIsNotFollowed_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("301") << 301;
        QTest::newRow("302") << 302;
        QTest::newRow("307") << 307;
        QTest::newRow("308") << 308;
    }

    void redirectIsNotFollowed()
    {
        QFETCH(int, status);
        CannedServer elsewhere(CannedServer::httpReply(200, R"({"five_hour":{"utilization":1}})"));
        QVERIFY(elsewhere.isListening());
        CannedServer server(CannedServer::httpReply(status, "{}",
            "Location: http://127.0.0.1:" + QByteArray::number(elsewhere.port())
                + "/api/oauth/usage\r\n"));
        QVERIFY(server.isListening());
        UsageFetcher fetcher(paths(), server.origin(), m_clock->clock());

        const std::optional<UsageReport> report = fetchOnce(fetcher);
        QVERIFY(report);
        QCOMPARE(*report, failure(FetchError::http(status), m_clock->now()));
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(elsewhere.connections(), 0);
    }

    void silentServerEndsAtTheTimeOut()
    {
        CannedServer server({}, CannedServer::Behaviour::silent);
        QVERIFY(server.isListening());
        UsageFetcher fetcher(paths(), server.origin(), m_clock->clock());
        fetcher.setTransferTimeout(200);

        const std::optional<UsageReport> report = fetchOnce(fetcher, 30000);
        QVERIFY(report);
        QCOMPARE(server.requests().size(), 1);
        // Qt's own words for a transfer it gave up on.
        QCOMPARE(*report,
            failure(QStringLiteral("The usage request timed out: the Claude service sent nothing "
                                   "for 0.2 seconds."),
                false, m_clock->now()));
    }

    void brokenConnectionGivesTheTransportText_data()
    {
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("closed without answer")
            << int(CannedServer::Behaviour::close) << QByteArray();
        QTest::newRow("reset") << int(CannedServer::Behaviour::reset) << QByteArray();
        QTest::newRow("body cut short")
            << int(CannedServer::Behaviour::answer)
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n"
                          R"({"five_hour":{"utilization":1}})");
        QTest::newRow("not HTTP") << int(CannedServer::Behaviour::answer)
                                  << QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n");
    }

    void brokenConnectionGivesTheTransportText()
    {
        QFETCH(int, behaviour);
        QFETCH(QByteArray, reply);
        CannedServer server(reply, CannedServer::Behaviour(behaviour));
        QVERIFY(server.isListening());
        UsageFetcher fetcher(paths(), server.origin(), m_clock->clock());

        const std::optional<UsageReport> report = fetchOnce(fetcher, 30000);
        QVERIFY(report);
        QVERIFY(server.requests().size() >= 1);
        QVERIFY(report->error);
        QVERIFY2(!report->error->isEmpty(), qPrintable(describe(*report)));
        QVERIFY2(!report->error->startsWith(QStringLiteral("Usage request failed")),
            qPrintable(describe(*report)));
        QCOMPARE(*report, failure(*report->error, false, m_clock->now()));
    }

    void bodyCap_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("withLength");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("at the cap") << UsageFetcher::maxBodyBytes << true << true;
        QTest::newRow("one byte over") << UsageFetcher::maxBodyBytes + 1 << true << false;
        QTest::newRow("over, without a length") << UsageFetcher::maxBodyBytes + 1 << false << false;
    }

    void bodyCap()
    {
        QFETCH(qint64, size);
        QFETCH(bool, withLength);
        QFETCH(bool, accepted);
        const QByteArray head = "{\"five_hour\":{\"utilization\":1},\"pad\":\"";
        const QByteArray body = head + QByteArray(size - head.size() - 2, 'x') + "\"}";
        QCOMPARE(body.size(), size);
        QVERIFY(QJsonDocument::fromJson(body).isObject());
        const QByteArray reply = withLength
            ? CannedServer::httpReply(200, body)
            : "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n"
                + body;
        CannedServer server(reply);
        QVERIFY(server.isListening());
        UsageFetcher fetcher(paths(), server.origin(), m_clock->clock());

        const std::optional<UsageReport> report = fetchOnce(fetcher, 30000);
        QVERIFY(report);
        QCOMPARE(*report,
            accepted ? success({window("five_hour", 1)}, m_clock->now())
                     : failure(FetchError::badResponse(), m_clock->now()));
    }

    void tokenExpiry_data()
    {
        QTest::addColumn<qint64>("expiresInMs");
        QTest::addColumn<bool>("sent");
        QTest::newRow("a second ago") << qint64(-1000) << false;
        QTest::newRow("a millisecond ago") << qint64(-1) << false;
        QTest::newRow("right now") << qint64(0) << true;
        QTest::newRow("in a second") << qint64(1000) << true;
    }

    void tokenExpiry()
    {
        QFETCH(qint64, expiresInMs);
        QFETCH(bool, sent);
        const qint64 expiresAt = m_clock->now().toMSecsSinceEpoch() + expiresInMs;
        QVERIFY(writeCredentials(credentialsJson(token, expiresAt, QStringLiteral("max"))));
        CannedServer server(CannedServer::httpReply(200, R"({"five_hour":{"utilization":1}})"));
        QVERIFY(server.isListening());
        UsageFetcher fetcher(paths(), server.origin(), m_clock->clock());

        const std::optional<UsageReport> report = fetchOnce(fetcher);
        QVERIFY(report);
        QCOMPARE(server.connections(), sent ? 1 : 0);
        QCOMPARE(*report,
            sent ? success({window("five_hour", 1)}, m_clock->now(), QStringLiteral("Max"))
                 : failure(FetchError::expired(), m_clock->now()));
    }

    void unusableSignInSendsNothing_data()
    {
        QTest::addColumn<QByteArray>("credentials");
        QTest::newRow("no file") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("claudeAiOauth");
        QTest::newRow("no token") << QByteArray(R"({"claudeAiOauth":{"expiresAt":1}})");
        QTest::newRow("line break in the token")
            << credentialsJson(QStringLiteral("abc\r\nX-Forwarded-For: 1.2.3.4"));
        QTest::newRow("NUL in the token") << credentialsJson(QStringLiteral("abc") + QChar(0));
    }

    void unusableSignInSendsNothing()
    {
        QFETCH(QByteArray, credentials);
        if (credentials.isEmpty())
            QVERIFY(QFile::remove(paths().credentialsFile()));
        else
            QVERIFY(writeCredentials(credentials));
        CannedServer server;
        QVERIFY(server.isListening());
        UsageFetcher fetcher(paths(), server.origin(), m_clock->clock());

        const std::optional<UsageReport> report = fetchOnce(fetcher);
        QVERIFY(report);
        QCOMPARE(*report, failure(FetchError::noCredentials(), m_clock->now()));
        QCOMPARE(server.connections(), 0);
    }

    void refusedOriginSendsNothing_data()
    {
        QTest::addColumn<QString>("originPattern");
        QTest::addColumn<QString>("expected");
        const QString scheme = QStringLiteral("Tolvane sends the Claude sign-in only over https, "
                                              "or over http to this computer, so not to \"%1\".");
        const QString shape = QStringLiteral("The usage address \"%1\" may hold only a scheme, a "
                                             "host and a port, so Tolvane does not send the "
                                             "Claude sign-in there.");
        const QString invalid = QStringLiteral("The usage address \"%1\" is not a valid web "
                                               "address, so Tolvane does not send the Claude "
                                               "sign-in there.");
        QTest::newRow("http to a private address")
            << QStringLiteral("http://10.255.255.1") << scheme.arg(u"http://10.255.255.1");
        QTest::newRow("http to a name")
            << QStringLiteral("http://example.com") << scheme.arg(u"http://example.com");
        QTest::newRow("http to a name that starts like loopback") << QStringLiteral(
            "http://localhost.example.com") << scheme.arg(u"http://localhost.example.com");
        QTest::newRow("http to an IPv6 address next to loopback")
            << QStringLiteral("http://[::2]") << scheme.arg(u"http://[::2]");
        QTest::newRow("http to 128.0.0.1")
            << QStringLiteral("http://128.0.0.1") << scheme.arg(u"http://128.0.0.1");
        QTest::newRow("ftp to loopback")
            << QStringLiteral("ftp://127.0.0.1:%1") << scheme.arg(u"ftp://127.0.0.1:%1");
        QTest::newRow("file") << QStringLiteral("file:///tmp/usage")
                              << invalid.arg(u"file:///tmp/usage");
        QTest::newRow("with a path") << QStringLiteral("http://127.0.0.1:%1/api/oauth/usage")
                                     << shape.arg(u"http://127.0.0.1:%1/api/oauth/usage");
        QTest::newRow("with a query")
            << QStringLiteral("http://127.0.0.1:%1?a=1") << shape.arg(u"http://127.0.0.1:%1?a=1");
        QTest::newRow("with a fragment")
            << QStringLiteral("http://127.0.0.1:%1#top") << shape.arg(u"http://127.0.0.1:%1#top");
        QTest::newRow("with user and password, password not shown") << QStringLiteral(
            "http://me:hunter2@127.0.0.1:%1") << shape.arg(u"http://me@127.0.0.1:%1");
        QTest::newRow("empty") << QStringLiteral("") << invalid.arg(u"");
        QTest::newRow("no scheme")
            << QStringLiteral("api.anthropic.com") << invalid.arg(u"api.anthropic.com");
        QTest::newRow("no host") << QStringLiteral("https:api.anthropic.com")
                                 << invalid.arg(u"https:api.anthropic.com");
    }

    void refusedOriginSendsNothing()
    {
        QFETCH(QString, originPattern);
        QFETCH(QString, expected);
        CannedServer server;
        QVERIFY(server.isListening());
        const QString port = QString::number(server.port());
        const QString origin
            = originPattern.contains(u"%1") ? originPattern.arg(port) : originPattern;
        if (expected.contains(u"%1"))
            expected = expected.arg(port);
        QVERIFY(!UsageFetcher::endpointFor(origin).url);
        UsageFetcher fetcher(paths(), origin, m_clock->clock());

        const std::optional<UsageReport> report = fetchOnce(fetcher);
        QVERIFY(report);
        QCOMPARE(*report, failure(expected, false, m_clock->now()));
        QVERIFY(!report->error->contains(u"hunter2"));
        QCOMPARE(server.connections(), 0);
    }

    void acceptedOrigin_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QUrl>("endpoint");
        QTest::newRow("default") << QStringLiteral("https://api.anthropic.com")
                                 << QUrl(QStringLiteral(
                                        "https://api.anthropic.com/api/oauth/usage"));
        QTest::newRow("trailing slash")
            << QStringLiteral("https://api.anthropic.com/")
            << QUrl(QStringLiteral("https://api.anthropic.com/api/oauth/usage"));
        QTest::newRow("upper case")
            << QStringLiteral("HTTPS://API.Anthropic.COM")
            << QUrl(QStringLiteral("https://api.anthropic.com/api/oauth/usage"));
        QTest::newRow("https with a port")
            << QStringLiteral("https://usage.example:8443")
            << QUrl(QStringLiteral("https://usage.example:8443/api/oauth/usage"));
        QTest::newRow("https to an address") << QStringLiteral(
            "https://10.0.0.5") << QUrl(QStringLiteral("https://10.0.0.5/api/oauth/usage"));
        QTest::newRow("http to 127.0.0.1")
            << QStringLiteral("http://127.0.0.1:8080")
            << QUrl(QStringLiteral("http://127.0.0.1:8080/api/oauth/usage"));
        QTest::newRow("http to elsewhere in 127/8") << QStringLiteral(
            "http://127.200.3.4") << QUrl(QStringLiteral("http://127.200.3.4/api/oauth/usage"));
        QTest::newRow("http to ::1") << QStringLiteral("http://[::1]:9")
                                     << QUrl(QStringLiteral("http://[::1]:9/api/oauth/usage"));
        QTest::newRow("http to IPv4-mapped loopback")
            << QStringLiteral("http://[::ffff:127.0.0.1]:9")
            << QUrl(QStringLiteral("http://[::ffff:127.0.0.1]:9/api/oauth/usage"));
        QTest::newRow("http to localhost") << QStringLiteral(
            "http://localhost:9") << QUrl(QStringLiteral("http://localhost:9/api/oauth/usage"));
    }

    void acceptedOrigin()
    {
        QFETCH(QString, origin);
        QFETCH(QUrl, endpoint);
        const UsageFetcher::Endpoint result = UsageFetcher::endpointFor(origin);
        QVERIFY2(result.url, qPrintable(result.problem));
        QCOMPARE(*result.url, endpoint);
        QVERIFY(result.problem.isEmpty());
    }

    void contextDestroyedBeforeTheReply_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("while the request waits") << true;
        QTest::newRow("before a failure found at once") << false;
    }

    void contextDestroyedBeforeTheReply()
    {
        QFETCH(bool, signedIn);
        if (!signedIn)
            QVERIFY(QFile::remove(paths().credentialsFile()));
        CannedServer server({}, CannedServer::Behaviour::silent);
        QVERIFY(server.isListening());
        UsageFetcher fetcher(paths(), server.origin(), m_clock->clock());

        auto *context = new QObject;
        auto calls = std::make_shared<int>(0);
        fetcher.fetch(context, [calls](UsageReport) { ++*calls; });
        if (signedIn)
            QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 10000);
        delete context;
        if (signedIn)
            QTRY_COMPARE_WITH_TIMEOUT(server.peerClosed(), 1, 10000);

        // A later fetch's report comes after anything the first could still have queued.
        QVERIFY(writeCredentials(credentialsJson(token, m_clock->now().toMSecsSinceEpoch() - 1)));
        QVERIFY(fetchOnce(fetcher));
        QCOMPARE(*calls, 0);
    }

    void fetchesInFlightAreIndependent()
    {
        CannedServer server(CannedServer::httpReply(200, R"({"seven_day":{"utilization":5}})"));
        QVERIFY(server.isListening());
        UsageFetcher fetcher(paths(), server.origin(), m_clock->clock());

        QObject context;
        QList<UsageReport> reports;
        for (int i = 0; i < 3; ++i)
            fetcher.fetch(&context, [&reports](UsageReport r) { reports.append(std::move(r)); });
        QTRY_COMPARE_WITH_TIMEOUT(reports.size(), 3, 10000);
        for (const UsageReport &report : reports)
            QCOMPARE(report, success({window("seven_day", 5)}, m_clock->now()));
        QCOMPARE(server.requests().size(), 3);
    }

    void logNeverCarriesTheToken()
    {
        const LogRecorder log(QStringLiteral("tolvane.usage=true"));
        {
            CannedServer server(CannedServer::httpReply(401, "{}"));
            QVERIFY(server.isListening());
            UsageFetcher fetcher(paths(), server.origin(), m_clock->clock());
            QVERIFY(fetchOnce(fetcher));
            QVERIFY(writeCredentials(
                credentialsJson(token, m_clock->now().toMSecsSinceEpoch() - 1000)));
            QVERIFY(fetchOnce(fetcher));
        }
        {
            QVERIFY(writeCredentials(credentialsJson(token)));
            CannedServer server({}, CannedServer::Behaviour::silent);
            QVERIFY(server.isListening());
            UsageFetcher fetcher(paths(), server.origin(), m_clock->clock());
            fetcher.setTransferTimeout(100);
            QVERIFY(fetchOnce(fetcher, 30000));
        }
        const QString all = log.text();
        QVERIFY2(all.contains(u"/api/oauth/usage"), qPrintable(all));
        QVERIFY2(all.contains(u"401"), qPrintable(all));
        QVERIFY2(all.contains(u"timed out"), qPrintable(all));
        QVERIFY2(all.contains(u"expired"), qPrintable(all));
        QVERIFY(!all.contains(token));
        QVERIFY(!all.contains(u"sk-ant"));
    }
};

QTEST_GUILESS_MAIN(TestUsageFetcher)
#include "tst_usagefetcher.moc"
