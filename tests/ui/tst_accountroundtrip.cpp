#include "cannedserver.h"
#include "headlessapp.h"
#include "processstate.h"
#include "testhome.h"

#include "claude/claudecode.h"
#include "model/wireformat.h"
#include "platform/preferences.h"
#include "usage/usagehistory.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <signal.h>

namespace {

const QString kToken = QStringLiteral("sk-ant-oat01-roundtrip-SECRET-4b1d9e");
const QString kPrefs = QStringLiteral(".config/tolvane/tolvane.conf");

QByteArray usageBody()
{
    return R"({"five_hour":{"utilization":42,"resets_at":"2030-01-01T10:00:00.123456+00:00"},)"
           R"("seven_day":{"utilization_precise":12.5,"utilization":13,"resets_at":null},)"
           R"("seven_day_opus":null})";
}

// A credentials file whose token expires `tokenLife` seconds from now.
QByteArray credentials(double tokenLife)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QJsonObject oauth {{QStringLiteral("accessToken"), kToken},
        {QStringLiteral("refreshToken"), QStringLiteral("sk-ant-ort01-refresh-SECRET")},
        {QStringLiteral("expiresAt"), double(now + qint64(tokenLife * 1000))},
        {QStringLiteral("refreshTokenExpiresAt"), double(now + 30LL * 86400 * 1000)},
        {QStringLiteral("subscriptionType"), QStringLiteral("max")}};
    return QJsonDocument(QJsonObject {{QStringLiteral("claudeAiOauth"), oauth}}).toJson();
}

void pointUsageAt(const TestHome &home, const QString &origin)
{
    Preferences(home.path() + QLatin1Char('/') + kPrefs).set(QStringLiteral("usageOrigin"), origin);
}

// Sends one request with curl; the status, or 0 when none came within `seconds`.
int curlStatus(const QStringList &args, double seconds = 2)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"),
        QStringList {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
            QStringLiteral("-w"), QStringLiteral("%{http_code}"), QStringLiteral("-m"),
            QString::number(seconds)}
            + args);
    if (!curl.waitForFinished(int(seconds * 1000) + 3000))
        return 0;
    return curl.readAllStandardOutput().toInt();
}

// A claude stand-in in the home's ~/.local/bin that records how it was run.
void writeStubClaude(const TestHome &home, const QByteArray &body)
{
    const QString path = home.path() + QStringLiteral("/.local/bin/claude");
    QVERIFY(home.write(QStringLiteral(".local/bin/claude"), "#!/bin/sh\n" + body));
    QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner));
}

// GET `path` from this computer on the real port, as its own user; the body, or none.
std::optional<QByteArray> curlGet(const QString &path)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"),
        {QStringLiteral("-sf"), QStringLiteral("-m"), QStringLiteral("3"),
            QStringLiteral("http://127.0.0.1:%1%2").arg(ClaudeCode::defaultPort).arg(path)});
    if (!curl.waitForFinished(6000) || curl.exitCode() != 0)
        return std::nullopt;
    return curl.readAllStandardOutput();
}

QString utc(const QDateTime &t)
{
    return t.toUTC().toString(Qt::ISODate);
}

} // namespace

// The account services through the real executable: the usage endpoint, the stored report, the
// sign-in keeper's runs of claude, and what must never leak.
class TestAccountRoundTrip : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void usageReachesTheSnapshotAndSurvivesARestart()
    {
        TestHome home;
        CannedServer endpoint(CannedServer::httpReply(200, usageBody()));
        QVERIFY(endpoint.isListening());
        pointUsageAt(home, endpoint.origin());
        QVERIFY(home.write(QStringLiteral(".claude/.credentials.json"), credentials(86400)));

        {
            HeadlessApp app(QStringLiteral(TOLVANE_EXECUTABLE), home.path());
            if (!app.waitUntilServing())
                QSKIP("Port 47823 is taken by another program (a running Tolvane?)");
            // Fetched at the start, not at the first 30-second tick. The endpoint answers from
            // this process's event loop, which QTRY turns between tries.
            std::optional<Snapshot> snapshot;
            QTRY_VERIFY_WITH_TIMEOUT(
                (snapshot = HeadlessApp::fetchSnapshot()) && snapshot->usage, 15000);
            const UsageReport &usage = *snapshot->usage;
            QCOMPARE(usage.windows.size(), 2);
            QCOMPARE(usage.windows.at(0).label, QStringLiteral("Current session"));
            QCOMPARE(usage.windows.at(0).percent, 42.0);
            QCOMPARE(usage.windows.at(0).resetsAt,
                std::optional(QDateTime(QDate(2030, 1, 1), QTime(10, 0), Qt::UTC)));
            QCOMPARE(usage.windows.at(1).percent, 12.5);
            QCOMPARE(usage.plan, std::optional(QStringLiteral("Max")));
            QVERIFY(usage.loginExpiresAt);
            QCOMPARE(endpoint.requests().size(), 1);

            QVERIFY(app.waitForOutput(QStringLiteral("Usage: Current session 42%")));
            QCOMPARE(app.stop(SIGTERM), 0);
        }

        const auto stored = Preferences(home.path() + QLatin1Char('/') + kPrefs)
                                .bytes(QStringLiteral("lastUsage"));
        QVERIFY(stored);
        const auto report = WireFormat::decodeUsageReport(*stored);
        QVERIFY(report);
        QCOMPARE(report->windows.size(), 2);

        // A restart shows the stored report at once and, since it is fresh, does not fetch.
        // Its log says when the sign-in check that leads to the fetch is done, and whether it
        // fetched; a request served after that is logged after both.
        QProcessEnvironment env = HeadlessApp::environmentFor(home.path());
        env.insert(QStringLiteral("QT_LOGGING_RULES"),
            QStringLiteral("tolvane.usage.debug=true;tolvane.server.debug=true"));
        HeadlessApp again(QStringLiteral(TOLVANE_EXECUTABLE), env, {QStringLiteral("--headless")});
        QVERIFY(again.waitUntilServing());
        const auto first = HeadlessApp::fetchSnapshot();
        QVERIFY(first && first->usage);
        QCOMPARE(first->usage->windows, report->windows);
        QCOMPARE(first->usage->fetchedAt, report->fetchedAt);
        QVERIFY2(again.waitForCount(QStringLiteral("sign-in fresh: true"), 1),
            qPrintable(again.output()));
        const qsizetype served = again.output().count(QStringLiteral("\"/snapshot\" from"));
        QVERIFY(HeadlessApp::fetchSnapshot());
        QVERIFY2(again.waitForCount(QStringLiteral("\"/snapshot\" from"), served + 1),
            qPrintable(again.output()));
        QVERIFY2(
            !again.output().contains(QStringLiteral("fetching usage")), qPrintable(again.output()));
        QCOMPARE(endpoint.requests().size(), 1);
    }

    // Samples stored by earlier runs and the fetch of this one make the pace, the projection,
    // the warning line and GET /usage-history of the real executable; a second copy started
    // meanwhile leaves the database whole.
    void paceAndHistoryThroughTheRealExecutable()
    {
        TestHome home;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The session window is 60 % through (two of five hours left) and at 80 %: 20 points
        // ahead, and a point a minute over the last half hour fills it well before the reset.
        const QDateTime sessionReset = now.addSecs(2 * 3600);
        CannedServer endpoint(CannedServer::httpReply(200,
            QStringLiteral(R"({"five_hour":{"utilization":80,"resets_at":"%1"},)"
                           R"("seven_day":{"utilization":41,"resets_at":"%2"}})")
                .arg(utc(sessionReset), utc(now.addSecs(7 * 86400 * 65 / 100)))
                .toUtf8()));
        QVERIFY(endpoint.isListening());
        pointUsageAt(home, endpoint.origin());
        QVERIFY(home.write(QStringLiteral(".claude/.credentials.json"), credentials(86400)));

        const QString database = home.path() + QStringLiteral("/.local/state/tolvane/usage.sqlite");
        {
            UsageHistory seed(database);
            for (int minutesAgo : {30, 20, 10}) {
                UsageReport earlier;
                earlier.fetchedAt = now.addSecs(-60 * minutesAgo);
                earlier.windows = {{QStringLiteral("five_hour"), QStringLiteral("Current session"),
                    80.0 - minutesAgo, sessionReset}};
                seed.record(earlier);
            }
        }

        HeadlessApp app(QStringLiteral(TOLVANE_EXECUTABLE), home.path());
        if (!app.waitUntilServing())
            QSKIP("Port 47823 is taken by another program (a running Tolvane?)");
        // The endpoint answers from this process's event loop, which waitForCount turns.
        QVERIFY2(
            app.waitForCount(QStringLiteral("; 20 % ahead of pace; At this pace: 100 % by "), 1),
            qPrintable(app.output()));
        QVERIFY(app.output().contains(QStringLiteral("Weekly \u00B7 all models 41% (resets ")));
        QVERIFY2(app.waitForCount(
                     QStringLiteral("At this pace the current session reaches its limit at "), 1),
            qPrintable(app.output()));

        const std::optional<QByteArray> body = curlGet(QStringLiteral("/usage-history"));
        QVERIFY(body);
        const QJsonArray windows
            = QJsonDocument::fromJson(*body).object().value(QLatin1String("windows")).toArray();
        QCOMPARE(windows.size(), 2);
        const QJsonObject session = windows.at(0).toObject();
        QCOMPARE(session.value(QLatin1String("id")).toString(), QStringLiteral("five_hour"));
        const QJsonArray samples = session.value(QLatin1String("samples")).toArray();
        QCOMPARE(samples.size(), 4);
        QCOMPARE(samples.at(0).toObject().value(QLatin1String("percent")).toDouble(), 50.0);
        QCOMPARE(samples.at(3).toObject().value(QLatin1String("percent")).toDouble(), 80.0);
        QVERIFY(session.value(QLatin1String("fillsBeforeReset")).toBool());
        QCOMPARE(windows.at(1).toObject().value(QLatin1String("samples")).toArray().size(), 1);

        // A second copy finds the first and leaves; the first goes on writing.
        HeadlessApp second(QStringLiteral(TOLVANE_EXECUTABLE), home.path());
        QVERIFY(second.waitForOutput(QStringLiteral("already running")));
        QCOMPARE(app.stop(SIGTERM), 0);

        UsageHistory reopened(database);
        QSignalSpy loaded(&reopened, &UsageHistory::loaded);
        QVERIFY(loaded.wait(5000) || loaded.count() == 1);
        QCOMPARE(reopened.samples(QStringLiteral("five_hour"), sessionReset).size(), 4);
        QVERIFY(!QFileInfo::exists(database + QStringLiteral(".corrupt")));
        QVERIFY(QDir(QFileInfo(database).path())
                    .entryList({QStringLiteral("usage.sqlite.corrupt-*")})
                    .isEmpty());
    }

    void theTokenGoesNowhereButItsHeader()
    {
        TestHome home;
        CannedServer endpoint(CannedServer::httpReply(200, usageBody()));
        QVERIFY(endpoint.isListening());
        pointUsageAt(home, endpoint.origin());
        // Ten minutes to expiry: not fresh, so the keeper runs claude twice.
        QVERIFY(home.write(QStringLiteral(".claude/.credentials.json"), credentials(600)));
        const QString record = home.path() + QStringLiteral("/claude-runs");
        // One line per run, and the environment kept apart: its values may hold anything.
        writeStubClaude(home,
            "{ printf 'claude-run:'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> '"
                + record.toUtf8() + "'\nenv >> '" + record.toUtf8() + ".env'\n");

        QProcessEnvironment env = HeadlessApp::environmentFor(home.path());
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tolvane.*=true"));
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(TOLVANE_EXECUTABLE), {QStringLiteral("--headless")});
        QVERIFY(app.waitForStarted());
        // The report the fetch brings is printed once the runs and the fetch are over.
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT(
            (out += app.readAllStandardOutput()).contains("Usage: Current session 42%"), 20000);
        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(QTest::qWaitFor([&] { return app.state() == QProcess::NotRunning; }, 20000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        out += app.readAllStandardOutput();

        // All it did is done: it has ended, and a request sent now reaches the endpoint after
        // any of its own.
        const QByteArray runs = home.read(QStringLiteral("claude-runs"));
        QCOMPARE(runs.count('\n'), 2);
        QVERIFY(runs.contains("claude-run: [auth] [status]\n"));
        const QByteArray environments = home.read(QStringLiteral("claude-runs.env"));
        QVERIFY(!environments.isEmpty());
        QProcess marker;
        marker.start(QStringLiteral("curl"),
            {QStringLiteral("-s"), QStringLiteral("-m"), QStringLiteral("5"), QStringLiteral("-H"),
                QStringLiteral("X-Marker: after"), endpoint.origin()});
        QTRY_VERIFY_WITH_TIMEOUT(!endpoint.requests().isEmpty()
                && endpoint.requests().constLast().contains("X-Marker: after"),
            10000);
        marker.waitForFinished(5000);
        QCOMPARE(endpoint.requests().size(), 2);
        // The one place it must be: the request's header.
        QVERIFY(endpoint.requests().at(0).contains("Authorization: Bearer " + kToken.toUtf8()));

        const QByteArray err = app.readAllStandardError();
        QVERIFY2(err.contains("tolvane.account"), "the account category logged nothing");
        const QByteArray secret = kToken.toUtf8();
        for (const auto &[name, bytes] : {std::pair {"standard output", out},
                 std::pair {"standard error", err}, std::pair {"claude's arguments", runs},
                 std::pair {"claude's environment", environments},
                 std::pair {"the preferences file", home.read(kPrefs)}}) {
            QVERIFY2(!bytes.contains(secret), name);
            QVERIFY2(!bytes.contains("SECRET"), name);
        }
    }

    void hooksStayFastWhileClaudeHangs()
    {
        TestHome home;
        QVERIFY(home.write(QStringLiteral(".claude/.credentials.json"), credentials(60)));
        const QString started = home.path() + QStringLiteral("/claude-started");
        // Ignores SIGTERM and never ends on its own: only the keeper's SIGKILL ends it.
        writeStubClaude(home,
            "trap '' TERM\necho $$ > '" + started.toUtf8() + "'\nwhile :; do sleep 1; done\n");
        CannedServer endpoint(CannedServer::httpReply(200, usageBody()));
        pointUsageAt(home, endpoint.origin());

        HeadlessApp app(QStringLiteral(TOLVANE_EXECUTABLE), home.path());
        if (!app.waitUntilServing())
            QSKIP("Port 47823 is taken by another program (a running Tolvane?)");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 10000);

        // While the keeper waits on the hanging run, hooks and polls are answered at once. A
        // main thread that waited on the child would not answer for 30 seconds; the limit of
        // 10 leaves a busy machine room.
        const QString hookUrl
            = QStringLiteral("http://127.0.0.1:%1/hook").arg(ClaudeCode::defaultPort);
        for (int i = 0; i < 20; ++i) {
            QElapsedTimer answered;
            answered.start();
            QCOMPARE(
                curlStatus(
                    {QStringLiteral("-X"), QStringLiteral("POST"), QStringLiteral("--data-binary"),
                        QStringLiteral(R"({"session_id":"s%1","hook_event_name":"Stop"})").arg(i),
                        hookUrl},
                    10),
                200);
            QVERIFY2(answered.elapsed() < 10000, qPrintable(QString::number(answered.elapsed())));
        }
        QVERIFY(HeadlessApp::fetchSnapshot());

        // Quitting does not wait for the run either (which would take those 30 seconds).
        QElapsedTimer quitting;
        quitting.start();
        QCOMPARE(app.stop(SIGTERM), 0);
        QVERIFY2(quitting.elapsed() < 15000, qPrintable(QString::number(quitting.elapsed())));
        // And the hanging claude went with it.
        QFile pidFile(started);
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const QByteArray pid = pidFile.readAll().trimmed();
        QTRY_VERIFY_WITH_TIMEOUT(!ProcessState::isRunning(pid.toLongLong()), 10000);
    }
};

QTEST_GUILESS_MAIN(TestAccountRoundTrip)
#include "tst_accountroundtrip.moc"
