#include "headlessapp.h"
#include "sessiontestdata.h"
#include "testhome.h"

#include "claude/claudecode.h"
#include "model/wireformat.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

using namespace SessionTestData;

namespace {

// Runs a shell command with `input` on its standard input, as Claude Code runs a hook.
bool runHook(const QString &command, const QByteArray &input)
{
    QProcess sh;
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    sh.write(input);
    sh.closeWriteChannel();
    return sh.waitForFinished(5000) && sh.exitCode() == 0;
}

} // namespace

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
        QVERIFY(runHook(ClaudeCode::hookCommand(), question));
        const auto after = HeadlessApp::fetchSnapshot();
        QVERIFY(after);
        QCOMPARE(after->sessions.size(), 1);
        const SessionInfo &row = after->sessions.at(0);
        QCOMPARE(row.id, id);
        QCOMPARE(row.state, SessionState::needsInput);
        QCOMPARE(row.detail, std::optional(QStringLiteral("Claude needs your permission")));
        // Refreshed by the hook itself, not by a later tick: within the same second.
        QVERIFY(std::abs(Time::secondsBetween(posted, after->generatedAt)) <= 1.0);

        // Removing the marker by hand is noticed by the next refresh.
        QVERIFY(home.write(QStringLiteral(".claude/settings.json"), "{}"));
        QElapsedTimer waited;
        waited.start();
        bool seen = false;
        while (!seen && waited.elapsed() < 3000) {
            QTest::qWait(100);
            const auto now = HeadlessApp::fetchSnapshot();
            seen = now && !now->hooksInstalled;
        }
        QVERIFY(seen);
        QVERIFY2(waited.elapsed() <= 2500, qPrintable(QString::number(waited.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestHookRoundTrip)
#include "tst_hookroundtrip.moc"
