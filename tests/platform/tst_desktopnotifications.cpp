#include "logrecorder.h"
#include "notificationlistener.h"
#include "privatebus.h"

#include "platform/desktopnotifications.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <memory>

namespace {

using Notice = DesktopNotifications::Notice;
using Handle = DesktopNotifications::Handle;

Notice notice(const QString &summary, const QString &body = QStringLiteral("body"))
{
    return {summary, body, {DesktopNotifications::openAction()}};
}

} // namespace

// The notifications as the desktop's service receives them, on a private bus with a service
// the test owns.
class TestDesktopNotifications : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<PrivateBus> m_bus;
    int m_connections = 0;

    QDBusConnection nextConnection()
    {
        return m_bus->connect(QStringLiteral("c%1").arg(++m_connections));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_bus = std::make_unique<PrivateBus>();
        if (!m_bus->isValid())
            QSKIP(qPrintable(m_bus->error()));
    }

    void escapedBody_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("plain") << QStringLiteral("Allow Bash?") << QStringLiteral("Allow Bash?");
        QTest::newRow("markup") << QStringLiteral("<b>rm -rf</b> & more")
                                << QStringLiteral("&lt;b&gt;rm -rf&lt;/b&gt; &amp; more");
        QTest::newRow("an entity stays text")
            << QStringLiteral("&amp;") << QStringLiteral("&amp;amp;");
        QTest::newRow("empty") << QString() << QString();
    }

    void escapedBody()
    {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(DesktopNotifications::escapedBody(text), escaped);
    }

    // What the server gets, and the id it gives back reaching the caller.
    void notifyCarriesTheNoticeAndGivesTheServersId()
    {
        NotificationListener service(nextConnection());
        QVERIFY(service.isValid());
        DesktopNotifications notifications(nextConnection());
        QSignalSpy shown(&notifications, &DesktopNotifications::shown);

        // An id the server gave before, so that ours is not the first it ever gave.
        service.Notify(QStringLiteral("other"), 0, {}, {}, {}, {}, {}, -1);
        const Handle handle = notifications.show(
            {QStringLiteral("fix the build"), QStringLiteral("Allow <Bash> & go?"),
                {{QStringLiteral("allow:7"), QStringLiteral("Allow")},
                    {QStringLiteral("deny:7"), QStringLiteral("Deny")},
                    DesktopNotifications::openAction()}});
        QVERIFY(handle != 0);
        QVERIFY(!notifications.serverId(handle));
        QVERIFY(shown.wait(5000));
        QCOMPARE(service.calls().size(), 2);
        const NotificationListener::Call &call = service.calls().at(1);
        QCOMPARE(call.appName, QStringLiteral("Tolvane"));
        // Names of the installed icon and menu entry.
        QCOMPARE(call.appIcon, QStringLiteral("tolvane"));
        QCOMPARE(call.desktopEntry, QStringLiteral("tolvane"));
        QCOMPARE(call.summary, QStringLiteral("fix the build"));
        QCOMPARE(call.body, QStringLiteral("Allow &lt;Bash&gt; &amp; go?"));
        QCOMPARE(call.actions,
            QStringList({QStringLiteral("allow:7"), QStringLiteral("Allow"),
                QStringLiteral("deny:7"), QStringLiteral("Deny"), QStringLiteral("default"),
                QStringLiteral("Open Tolvane")}));
        QCOMPARE(call.replacesId, 0u);
        // The server's own time-out.
        QCOMPARE(call.expireTimeout, -1);
        QCOMPARE(shown.at(0).at(0).value<Handle>(), handle);
        QCOMPARE(shown.at(0).at(1).toUInt(), call.id);
        QCOMPARE(notifications.serverId(handle), std::optional(call.id));

        // No actions at all: a notice that only tells.
        notifications.show({QStringLiteral("told"), {}, {}});
        QVERIFY(shown.wait(5000));
        QVERIFY(service.calls().at(2).actions.isEmpty());
    }

    // A replacement names the id it replaces and keeps the handle; a close names it too. Asked
    // before the server has answered, both wait for its answer, and only the latest notice of
    // those asked meanwhile is sent.
    void replaceAndCloseNameTheServersId()
    {
        NotificationListener service(nextConnection());
        QVERIFY(service.isValid());
        DesktopNotifications notifications(nextConnection());
        QSignalSpy shown(&notifications, &DesktopNotifications::shown);
        QSignalSpy closed(&notifications, &DesktopNotifications::closed);

        const Handle first = notifications.show(notice(QStringLiteral("one")));
        QCOMPARE(notifications.show(notice(QStringLiteral("two")), first), first);
        QCOMPARE(notifications.show(notice(QStringLiteral("three")), first), first);
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 2, 5000);
        QCOMPARE(service.calls().size(), 2);
        const uint id = service.calls().at(0).id;
        QCOMPARE(service.calls().at(0).replacesId, 0u);
        QCOMPARE(service.calls().at(1).summary, QStringLiteral("three"));
        QCOMPARE(service.calls().at(1).replacesId, id);
        QCOMPARE(notifications.serverId(first), std::optional(id));

        // Answered, a replacement goes at once.
        QCOMPARE(notifications.show(notice(QStringLiteral("four")), first), first);
        QVERIFY(shown.wait(5000));
        QCOMPARE(service.calls().last().replacesId, id);

        // Closed: by its id; and the handle is spent, so naming it again shows a new one.
        notifications.close(first);
        QVERIFY(!notifications.serverId(first));
        QTRY_COMPARE_WITH_TIMEOUT(service.closes(), QList<uint>({id}), 5000);
        const Handle second = notifications.show(notice(QStringLiteral("five")), first);
        QVERIFY(second != first);
        QVERIFY(shown.wait(5000));
        QCOMPARE(service.calls().last().replacesId, 0u);

        // Closed before the server answered: closed right after its answer, and nothing that
        // was asked meanwhile is shown.
        const qsizetype before = service.calls().size();
        const Handle third = notifications.show(notice(QStringLiteral("six")));
        notifications.show(notice(QStringLiteral("seven")), third);
        notifications.close(third);
        QTRY_COMPARE_WITH_TIMEOUT(service.closes().size(), 2, 5000);
        QCOMPARE(service.calls().size(), before + 1);
        QCOMPARE(service.calls().last().summary, QStringLiteral("six"));
        QCOMPARE(service.closes().at(1), service.calls().last().id);
        // Our own closes are not news to us; unknown handles change nothing.
        notifications.close(third);
        notifications.close(12345);
        QCOMPARE(closed.size(), 0);
        QCOMPARE(service.onScreen(), QList<uint>({service.calls().at(before - 1).id}));
    }

    void actionsReachTheCallerWithHandleAndKey()
    {
        // The service may start after the app, as one started on demand by the bus does.
        DesktopNotifications notifications(nextConnection());
        NotificationListener service(nextConnection());
        QVERIFY(service.isValid());
        QSignalSpy shown(&notifications, &DesktopNotifications::shown);
        QSignalSpy invoked(&notifications, &DesktopNotifications::actionInvoked);
        QSignalSpy closed(&notifications, &DesktopNotifications::closed);

        const Handle handle = notifications.show(notice(QStringLiteral("one")));
        QVERIFY(shown.wait(5000));
        const uint ours = service.calls().at(0).id;

        // Another program's notification is not ours. The signals arrive in order; all are
        // handled once the last one is.
        service.invoke(ours + 100);
        service.invoke(ours, QStringLiteral("allow:1f"));
        service.invoke(ours);
        QTRY_COMPARE_WITH_TIMEOUT(invoked.size(), 2, 5000);
        QCOMPARE(invoked.at(0).at(0).value<Handle>(), handle);
        QCOMPARE(invoked.at(0).at(1).toString(), QStringLiteral("allow:1f"));
        QCOMPARE(invoked.at(1).at(1).toString(), QStringLiteral("default"));

        // Dismissed by the user: the caller hears of it. Its id may then be given to someone
        // else's: a click on it is not ours. The next notification's click comes after it, so
        // one more invocation means none for the closed one.
        service.dismiss(ours + 100);
        service.dismiss(ours);
        QVERIFY(closed.wait(5000));
        QCOMPARE(closed.size(), 1);
        QCOMPARE(closed.at(0).at(0).value<Handle>(), handle);
        QVERIFY(!notifications.serverId(handle));
        service.invoke(ours);
        const Handle next = notifications.show(notice(QStringLiteral("two")));
        QVERIFY(shown.wait(5000));
        service.invoke(service.calls().at(1).id);
        QVERIFY(invoked.wait(5000));
        QCOMPARE(invoked.size(), 3);
        QCOMPARE(invoked.at(2).at(0).value<Handle>(), next);
        QCOMPARE(closed.size(), 1);
    }

    // closeAll() returns once every close is on the bus, with the notifications whose id is
    // still on its way among them: the service here runs in a thread of its own, as a real
    // server runs in a process of its own, so that it can answer while closeAll() waits.
    void closeAllLeavesNoneOnScreen()
    {
        QThread serverThread;
        auto *service = new NotificationListener(nextConnection());
        QVERIFY(service->isValid());
        service->moveToThread(&serverThread);
        serverThread.start();

        {
            DesktopNotifications notifications(nextConnection());
            QSignalSpy shown(&notifications, &DesktopNotifications::shown);
            const Handle first = notifications.show(notice(QStringLiteral("answered")));
            QVERIFY(shown.wait(5000));
            const Handle second = notifications.show(notice(QStringLiteral("on its way")));
            notifications.close(first);
            notifications.show(notice(QStringLiteral("replacing")), second);
            notifications.show(notice(QStringLiteral("third")));
            notifications.closeAll();
            QVERIFY(!notifications.serverId(second));
        }
        // Read and ended in its own thread, so that nothing writes meanwhile.
        QList<NotificationListener::Call> calls;
        QList<uint> closes;
        QList<uint> onScreen;
        QMetaObject::invokeMethod(
            service,
            [&] {
                calls = service->calls();
                closes = service->closes();
                onScreen = service->onScreen();
                delete service;
            },
            Qt::BlockingQueuedConnection);
        serverThread.quit();
        QVERIFY(serverThread.wait(5000));
        QCOMPARE(calls.size(), 3);
        QCOMPARE(calls.at(2).summary, QStringLiteral("third"));
        std::sort(closes.begin(), closes.end());
        QCOMPARE(closes, QList<uint>({calls.at(0).id, calls.at(1).id, calls.at(2).id}));
        QVERIFY(onScreen.isEmpty());
    }

    void withoutServiceOrBusNothingFails()
    {
        const LogRecorder log(QStringLiteral("tolvane.platform.debug=true"));
        DesktopNotifications onBus(nextConnection());
        QSignalSpy closed(&onBus, &DesktopNotifications::closed);
        const Handle handle = onBus.show(notice(QStringLiteral("nobody listens")));
        QVERIFY(handle != 0);
        // The failed call comes back as an error, which is only logged; the caller forgets it.
        QVERIFY(closed.wait(5000));
        QCOMPARE(closed.at(0).at(0).value<Handle>(), handle);
        QVERIFY2(log.waitFor(QStringLiteral("notification not shown:")), qPrintable(log.text()));
        onBus.closeAll();

        const QDBusConnection none = QDBusConnection::connectToBus(
            QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nowhere"));
        QVERIFY(!none.isConnected());
        DesktopNotifications offBus(none);
        // Off the bus nothing is sent and there is nothing to name.
        QCOMPARE(offBus.show(notice(QStringLiteral("nowhere"))), Handle(0));
        offBus.close(1);
        offBus.closeAll();
    }
};

QTEST_GUILESS_MAIN(TestDesktopNotifications)
#include "tst_desktopnotifications.moc"
