#include "headlessapp.h"
#include "sessiontestdata.h"
#include "testhome.h"

#include "claude/claudecode.h"
#include "model/wireformat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

using namespace SessionTestData;

// The whole road of a hook event through the real executable: Claude Code's hook command posts
// to the app, and the tablet's next snapshot already carries the new state.
class TestHookRoundTrip : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void hookReachesTheSnapshotAtOnce()
    {
        TestHome home;
        QProcess session; // stands in for the claude process the record names; killed with it
        session.start(QStringLiteral("sleep"), {QStringLiteral("300")});
        QVERIFY(session.waitForStarted());

        QHash<QString, QByteArray> bodies;
        for (const QJsonObject &body : jsonLines(QStringLiteral("bash_notify/hooks.jsonl")))
            bodies.insert(body.value(QLatin1String("hook_event_name")).toString(), compact(body));
        const QByteArray question = bodies.value(QStringLiteral("Notification"));
        const QString id = QJsonDocument::fromJson(question)
                               .object()
                               .value(QLatin1String("session_id"))
                               .toString();
        const QDateTime recordTime = QDateTime::currentDateTimeUtc().addSecs(-20);
        QVERIFY(home.write(QStringLiteral(".claude/sessions/%1.json").arg(session.processId()),
            compact(liveRecord(session.processId(), id,
                {{QStringLiteral("status"), QStringLiteral("busy")},
                    {QStringLiteral("statusUpdatedAt"),
                        double(recordTime.toMSecsSinceEpoch())}}))));
        const QByteArray settings
            = "{\"hooks\": {\"Notification\": [{\"hooks\": [{\"type\": \"command\", \"command\": "
            + QJsonDocument(QJsonArray {ClaudeCode::hookCommand()})
                  .toJson(QJsonDocument::Compact)
                  .mid(1)
                  .chopped(1)
            + "}]}]}}";
        QVERIFY(home.write(QStringLiteral(".claude/settings.json"), settings));

        HeadlessApp app(QStringLiteral(TOLVANE_EXECUTABLE), home.path());
        if (!app.waitUntilServing())
            QSKIP("Port 47823 is taken by another program (a running Tolvane?)");
        QVERIFY2(app.output().contains(QLatin1String("Server: Listening on port 47823")),
            qPrintable(app.output()));
        auto before = HeadlessApp::fetchSnapshot();
        QVERIFY(before);
        QVERIFY(before->hooksInstalled);
        QCOMPARE(before->sessions.size(), 1);
        QCOMPARE(before->sessions.at(0).state, SessionState::running);

        const QDateTime posted = QDateTime::currentDateTimeUtc();
        QVERIFY(runHook(question));
        const auto after = HeadlessApp::fetchSnapshot();
        const QDateTime fetched = QDateTime::currentDateTimeUtc();
        QVERIFY(after);
        QCOMPARE(after->sessions.size(), 1);
        const SessionInfo &row = after->sessions.at(0);
        QCOMPARE(row.id, id);
        QCOMPARE(row.state, SessionState::needsInput);
        QCOMPARE(row.detail, std::optional(QStringLiteral("Claude needs your permission")));
        // Made after the hook was posted, not kept from before. The snapshot counts whole
        // seconds, the fraction dropped.
        QVERIFY2(after->generatedAt >= posted.addMSecs(-posted.time().msec())
                && after->generatedAt <= fetched,
            qPrintable(after->generatedAt.toString(Qt::ISODate)));

        // Removing the marker by hand is noticed by a later refresh, one of those every two
        // seconds: well within the limit, which only a missed change exceeds.
        QVERIFY(home.write(QStringLiteral(".claude/settings.json"), "{}"));
        const auto markerShown = [] {
            const std::optional<Snapshot> now = HeadlessApp::fetchSnapshot();
            return now ? std::optional(now->hooksInstalled) : std::nullopt;
        };
        QTRY_COMPARE_WITH_TIMEOUT(markerShown(), std::optional(false), 15000);
    }
};

QTEST_GUILESS_MAIN(TestHookRoundTrip)
#include "tst_hookroundtrip.moc"
