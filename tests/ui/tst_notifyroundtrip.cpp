#include "headlessapp.h"
#include "notificationlistener.h"
#include "privatebus.h"
#include "sessiontestdata.h"
#include "testhome.h"

#include "claude/claudecode.h"

#include <QJsonDocument>
#include <QProcess>
#include <QTest>

using namespace SessionTestData;

// A hook event that makes a session wait, through the real executable in its desktop mode, up
// to the notification service on a private session bus; and the click back to the panel.
class TestNotifyRoundTrip : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void oneNotificationPerTurnToNeedsYou()
    {
        PrivateBus bus;
        if (!bus.isValid())
            QSKIP(qPrintable(bus.error()));
        NotificationListener service(bus.connect(QStringLiteral("service")));
        QVERIFY(service.isValid());
        if (HeadlessApp::fetchSnapshot())
            QSKIP("Port 47823 is taken by another program (a running Tolvane?)");

        TestHome home;
        QProcess session; // stands in for the claude process the record names
        session.start(QStringLiteral("sleep"), {QStringLiteral("300")});
        QVERIFY(session.waitForStarted());
        QHash<QString, QByteArray> bodies;
        for (const QJsonObject &body : jsonLines(QStringLiteral("bash_notify/hooks.jsonl")))
            bodies.insert(body.value(QLatin1String("hook_event_name")).toString(), compact(body));
        const QByteArray question = bodies.value(QStringLiteral("Notification"));
        const QByteArray prompt = bodies.value(QStringLiteral("UserPromptSubmit"));
        const QString id = QJsonDocument::fromJson(question)
                               .object()
                               .value(QLatin1String("session_id"))
                               .toString();
        QVERIFY(home.write(QStringLiteral(".claude/sessions/%1.json").arg(session.processId()),
            compact(liveRecord(session.processId(), id,
                {{QStringLiteral("status"), QStringLiteral("busy")},
                    {QStringLiteral("statusUpdatedAt"),
                        double(
                            QDateTime::currentDateTimeUtc().addSecs(-20).toMSecsSinceEpoch())}}))));

        QProcessEnvironment env = HeadlessApp::environmentFor(home.path(), bus.address());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tolvane.ui.info=true"));
        HeadlessApp app(QStringLiteral(TOLVANE_EXECUTABLE), env, {});
        const QString shown = QStringLiteral("panel shown as a window");
        QVERIFY2(app.waitForCount(shown, 1), qPrintable(app.output()));
        const auto before = HeadlessApp::fetchSnapshot();
        QVERIFY(before);
        QCOMPARE(before->sessions.size(), 1);
        QCOMPARE(before->sessions.at(0).state, SessionState::running);

        QVERIFY(runHook(question));
        QTRY_COMPARE_WITH_TIMEOUT(service.calls().size(), 1, 10000);
        const auto waiting = HeadlessApp::fetchSnapshot();
        QVERIFY(waiting);
        const SessionInfo &row = waiting->sessions.at(0);
        QCOMPARE(row.state, SessionState::needsInput);
        const NotificationListener::Call first = service.calls().at(0);
        QCOMPARE(first.appName, QStringLiteral("Tolvane"));
        QCOMPARE(first.summary, row.title);
        QCOMPARE(first.body, QStringLiteral("Claude needs your permission"));
        QCOMPARE(std::optional(first.body), row.detail);
        QVERIFY(first.actions.contains(QStringLiteral("default")));

        // The same question again: still waiting, nothing new. Then it works and asks once
        // more: one more. Calls keep their order, so exactly two means none for the repeat.
        QVERIFY(runHook(question));
        QVERIFY(runHook(prompt));
        QVERIFY(runHook(question));
        QTRY_COMPARE_WITH_TIMEOUT(service.calls().size(), 2, 10000);
        QCOMPARE(service.calls().at(1).summary, row.title);

        // The first went when the session worked again; a click on the one on screen brings
        // the panel up again.
        QCOMPARE(service.closes(), QList<uint>({first.id}));
        service.invoke(service.calls().at(1).id);
        QVERIFY2(app.waitForCount(shown, 2), qPrintable(app.output()));
        QCOMPARE(service.calls().size(), 2);
        session.kill();
        session.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(TestNotifyRoundTrip)
#include "tst_notifyroundtrip.moc"
