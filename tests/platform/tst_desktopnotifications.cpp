#include "logrecorder.h"
#include "notificationlistener.h"
#include "privatebus.h"

#include "platform/desktopnotifications.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

// The notifications as the desktop's service receives them, on a private bus with a service
// the test owns.
class TestDesktopNotifications : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<PrivateBus> m_bus;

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

    void notifyCarriesSummaryBodyAndTheDefaultAction()
    {
        NotificationListener service(m_bus->connect(QStringLiteral("service-1")));
        QVERIFY(service.isValid());
        DesktopNotifications notifications(m_bus->connect(QStringLiteral("app-1")));
        QSignalSpy notified(&service, &NotificationListener::notified);

        notifications.show(QStringLiteral("fix the build"), QStringLiteral("Allow <Bash> & go?"));
        QVERIFY(notified.wait(5000));
        QCOMPARE(service.calls().size(), 1);
        const NotificationListener::Call &call = service.calls().at(0);
        QCOMPARE(call.appName, QStringLiteral("Tolvane"));
        // Names of the installed icon and menu entry.
        QCOMPARE(call.appIcon, QStringLiteral("tolvane"));
        QCOMPARE(call.desktopEntry, QStringLiteral("tolvane"));
        QCOMPARE(call.summary, QStringLiteral("fix the build"));
        QCOMPARE(call.body, QStringLiteral("Allow &lt;Bash&gt; &amp; go?"));
        QVERIFY(call.actions.size() % 2 == 0);
        QVERIFY(call.actions.contains(QStringLiteral("default")));
    }

    void clickOnOurNotificationActivates()
    {
        // The service may start after the app, as one started on demand by the bus does.
        DesktopNotifications notifications(m_bus->connect(QStringLiteral("app-2")));
        NotificationListener service(m_bus->connect(QStringLiteral("service-2")));
        QVERIFY(service.isValid());
        QSignalSpy notified(&service, &NotificationListener::notified);
        QSignalSpy activated(&notifications, &DesktopNotifications::activated);

        notifications.show(QStringLiteral("one"), QStringLiteral("body"));
        QVERIFY(notified.wait(5000));
        const uint ours = service.calls().at(0).id;

        // Another program's notification, and another action on ours, are not a click on ours.
        // The three signals arrive in order; all are handled once the last one is.
        service.invoke(ours + 100);
        service.invoke(ours, QStringLiteral("dismiss"));
        service.invoke(ours);
        QVERIFY(activated.wait(5000));
        QCOMPARE(activated.size(), 1);

        // Once closed, its id may be given to someone else's: a click on it is not ours. The
        // click on the next notification comes after it, so one activation more means none
        // for the closed one.
        Q_EMIT service.NotificationClosed(ours, 2);
        service.invoke(ours);
        notifications.show(QStringLiteral("two"), QStringLiteral("body"));
        QVERIFY(notified.wait(5000));
        QCOMPARE(service.calls().size(), 2);
        service.invoke(service.calls().at(1).id);
        QVERIFY(activated.wait(5000));
        QCOMPARE(activated.size(), 2);
    }

    void withoutServiceOrBusNothingFails()
    {
        const LogRecorder log(QStringLiteral("tolvane.platform.debug=true"));
        DesktopNotifications onBus(m_bus->connect(QStringLiteral("app-3")));
        onBus.show(QStringLiteral("nobody listens"), QString());
        const QDBusConnection none = QDBusConnection::connectToBus(
            QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nowhere"));
        QVERIFY(!none.isConnected());
        DesktopNotifications offBus(none);
        offBus.show(QStringLiteral("nowhere"), QString());
        // Off the bus nothing is sent; on it the failed call comes back as an error, which is
        // only logged.
        QVERIFY2(log.waitFor(QStringLiteral("notification not shown:")), qPrintable(log.text()));
    }
};

QTEST_GUILESS_MAIN(TestDesktopNotifications)
#include "tst_desktopnotifications.moc"
