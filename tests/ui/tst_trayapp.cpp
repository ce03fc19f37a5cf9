#include "fakeaccount.h"
#include "mockclock.h"
#include "notificationlistener.h"
#include "privatebus.h"
#include "sessiontestdata.h"
#include "testhome.h"

#include "devices/devicelist.h"
#include "platform/preferences.h"
#include "platform/translations.h"
#include "store/store.h"
#include "ui/menuview.h"
#include "ui/trayapp.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace SessionTestData;

namespace {

const QString kSession = QStringLiteral("5f1c2b7e-0c1d-4e57-9a43-1b2c3d4e5f60");

QByteArray hook(const QString &event, const QString &message = {})
{
    QJsonObject body {
        {QStringLiteral("session_id"), kSession}, {QStringLiteral("hook_event_name"), event}};
    if (!message.isEmpty())
        body.insert(QStringLiteral("message"), message);
    return compact(body);
}

// A store on a temporary home with one live Claude Code session (this very process).
struct Rig
{
    Rig()
    {
        const double busySince
            = double(QDateTime::currentDateTimeUtc().addSecs(-20).toMSecsSinceEpoch());
        home.write(QStringLiteral(".claude/sessions/%1.json").arg(kSession),
            compact(liveRecord(QCoreApplication::applicationPid(), kSession,
                {{QStringLiteral("status"), QStringLiteral("busy")},
                    {QStringLiteral("statusUpdatedAt"), busySince},
                    {QStringLiteral("name"), QStringLiteral("Refactor the <build> script")}})));
        store = std::make_unique<Store>(home.environment());
    }

    SessionState state() const
    {
        return store->snapshot().sessions.isEmpty() ? SessionState::complete
                                                    : store->snapshot().sessions.at(0).state;
    }
    void waits(const QString &question)
    {
        store->acceptHookEvent(hook(QStringLiteral("Notification"), question));
    }
    void works() { store->acceptHookEvent(hook(QStringLiteral("UserPromptSubmit"))); }

    TestHome home;
    std::unique_ptr<Store> store;
};

} // namespace

// The tray and its panel in this process, on the offscreen platform, which has no tray: so the
// panel stands as a window from the start.
class TestTrayApp : public QObject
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
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        m_bus = std::make_unique<PrivateBus>();
        // The English catalogue gives the plural forms, as it does in the app.
        QCOMPARE(Translations::install(QLocale(QLocale::English)), QStringLiteral("en"));
    }

    void withoutATrayThePanelIsAWindow()
    {
        Rig rig;
        TrayApp tray(rig.store.get(), QDBusConnection(QString()));
        MenuView *panel = tray.panel();
        QVERIFY(panel->isVisible());
        QCOMPARE(panel->windowType(), Qt::Window);
        QCOMPARE(panel->windowTitle(), QStringLiteral("Tolvane"));

        // Closing the window hides it; nothing is destroyed and it opens again on request.
        QVERIFY(panel->close());
        QVERIFY(!panel->isVisible());
        QCOMPARE(tray.panel(), panel);
        tray.showPanel();
        QVERIFY(panel->isVisible());
        QCOMPARE(panel->windowType(), Qt::Window);
    }

    void panelRequestsReachTheStore()
    {
        Rig rig;
        TrayApp tray(rig.store.get(), QDBusConnection(QString()));
        MenuView *panel = tray.panel();

        const QString code = rig.store->pairCode();
        Q_EMIT panel->newCodeRequested();
        QVERIFY(rig.store->pairCode() != code);

        QVERIFY(!rig.store->hooksInstalled());
        Q_EMIT panel->hooksToggleRequested();
        QVERIFY(rig.store->hooksInstalled());

        QVERIFY(!rig.store->launchAtLogin());
        Q_EMIT panel->launchAtLoginRequested(true);
        QVERIFY(rig.store->launchAtLogin());

        QVERIFY(rig.store->notify());
        Q_EMIT panel->notifyRequested(false);
        QVERIFY(!rig.store->notify());
        // The choice is a preference: the next start keeps it.
        const Preferences stored(Preferences::standardPath(rig.home.dirs().configHome));
        const std::optional<QVariant> value = stored.object(QStringLiteral("notify"));
        QVERIFY(value && !value->toBool());
        QVERIFY(!Store(rig.home.environment()).notify());
        Q_EMIT panel->notifyRequested(true);
        QVERIFY(Store(rig.home.environment()).notify());

        QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);
        QTimer::singleShot(0, panel, &MenuView::quitRequested);
        QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(1); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QCOMPARE(quitting.size(), 1);
    }

    // The open panel lists what the store paired, and its Remove takes the device out of the
    // store; one removed behind its back fails in red, then leaves the list.
    void removingADeviceInThePanel()
    {
        Rig rig;
        TrayApp tray(rig.store.get(), QDBusConnection(QString()));
        MenuView *panel = tray.panel();
        QVERIFY(panel->isVisible());
        const auto shownRows = [panel] {
            QList<QWidget *> rows;
            for (QWidget *row : panel->findChildren<QWidget *>(QStringLiteral("pairedDevice"))) {
                if (row->isVisibleTo(panel))
                    rows.append(row);
            }
            return rows;
        };
        const auto nameOf = [](const QWidget *row) {
            return row->findChild<QLabel *>(QStringLiteral("deviceName"))->accessibleName();
        };
        QVERIFY(shownRows().isEmpty());

        for (const char *name : {"Pixel 8", "buildbox", "Work laptop"}) {
            const auto paired = rig.store->pairDevice(
                QLatin1String(name), PairedDevice::Kind::browser, QStringLiteral("192.168.1.31"));
            QVERIFY(std::holds_alternative<ServedState::NewDevice>(paired));
        }
        // Drawn on the store's signal, while the panel is open.
        QCOMPARE(shownRows().size(), 3);
        QCOMPARE(nameOf(shownRows().at(1)), QStringLiteral("buildbox"));
        QTest::mouseClick(
            shownRows().at(1)->findChild<QPushButton *>(QStringLiteral("deviceRemove")),
            Qt::LeftButton);
        QStringList left;
        for (const PairedDevice &device : rig.store->pairedDevices())
            left.append(device.name);
        QCOMPARE(left, QStringList({QStringLiteral("Pixel 8"), QStringLiteral("Work laptop")}));
        QCOMPARE(shownRows().size(), 2);
        QCOMPARE(nameOf(shownRows().at(1)), QStringLiteral("Work laptop"));
        const auto *error = panel->findChild<QLabel *>(QStringLiteral("devicesError"));
        QVERIFY(!error->isVisibleTo(panel));

        // Removed from the file (as `tolvane --forget-device` does) before the store has read
        // it again: the panel still shows it, and its Remove says why nothing happened.
        const QString stateHome = rig.home.dirs().stateHome;
        QVERIFY(!DeviceList::update(stateHome, [](DeviceFile &file) {
            file.devices.removeLast();
            return std::optional<QString>();
        }));
        QCOMPARE(shownRows().size(), 2);
        QTest::mouseClick(
            shownRows().at(1)->findChild<QPushButton *>(QStringLiteral("deviceRemove")),
            Qt::LeftButton);
        QVERIFY(error->isVisibleTo(panel));
        QCOMPARE(error->text(), QStringLiteral("That device is no longer paired."));
        QTRY_COMPARE_WITH_TIMEOUT(shownRows().size(), 1, 5000);
        QVERIFY(error->isVisibleTo(panel));

        // The switch and "Remove all devices" reach the store too.
        auto *answers = panel->findChild<QCheckBox *>(QStringLiteral("remoteAnswers"));
        QVERIFY(!answers->isChecked());
        QTest::mouseClick(answers, Qt::LeftButton, {}, answers->rect().center());
        QVERIFY(rig.store->remoteAnswers());
        QVERIFY(answers->isChecked());
        QTest::mouseClick(
            panel->findChild<QPushButton *>(QStringLiteral("forgetAllDevices")), Qt::LeftButton);
        QVERIFY(rig.store->pairedDevices().isEmpty());
        QVERIFY(shownRows().isEmpty());
        QVERIFY(!error->isVisibleTo(panel));
        QVERIFY(panel->findChild<QLabel *>(QStringLiteral("noDevices"))->isVisibleTo(panel));
    }

    void iconFollowsTheStore()
    {
        Rig rig;
        TrayApp tray(rig.store.get(), QDBusConnection(QString()));
        auto *icon = tray.findChild<QSystemTrayIcon *>();
        QVERIFY(icon);
        QCOMPARE(rig.state(), SessionState::running);
        QCOMPARE(tray.label().iconName, QStringLiteral("ellipsis.bubble.fill"));
        QCOMPARE(icon->toolTip(), QStringLiteral("Tolvane: 1 session running"));

        rig.waits(QStringLiteral("Claude needs your permission"));
        QCOMPARE(rig.state(), SessionState::needsInput);
        QCOMPARE(tray.label().iconName, QStringLiteral("hand.raised.fill"));
        QCOMPARE(tray.label().count, std::optional<qint64>(1));
        QCOMPARE(icon->toolTip(), QStringLiteral("Tolvane: 1 session needs you"));
        QVERIFY(!icon->icon().isNull());
    }

    void notifiesOncePerTurnToNeedsYou()
    {
        if (!m_bus->isValid())
            QSKIP(qPrintable(m_bus->error()));
        NotificationListener service(nextConnection());
        QVERIFY(service.isValid());
        Rig rig;
        // Already waiting when the tray starts: not announced.
        rig.waits(QStringLiteral("Which branch?"));
        TrayApp tray(rig.store.get(), nextConnection());
        rig.store->refreshSessions();

        rig.works();
        rig.waits(QStringLiteral("Allow <rm> & more?"));
        QCOMPARE(rig.state(), SessionState::needsInput);
        // Still waiting, asked again, refreshed: no second notification.
        rig.waits(QStringLiteral("Allow <rm> & more?"));
        rig.store->refreshSessions();
        // Switched off, a turn is not announced.
        rig.store->setNotify(false);
        rig.works();
        rig.waits(QStringLiteral("Off"));
        rig.store->setNotify(true);
        rig.works();
        rig.waits(QStringLiteral("Back on"));

        // The calls arrive in the order they were made, so two here means none in between.
        QTRY_COMPARE_WITH_TIMEOUT(service.calls().size(), 2, 5000);
        const QString title = rig.store->snapshot().sessions.at(0).title;
        QCOMPARE(service.calls().at(0).summary, title);
        QCOMPARE(service.calls().at(0).body, QStringLiteral("Allow &lt;rm&gt; &amp; more?"));
        QCOMPARE(service.calls().at(1).summary, title);
        QCOMPARE(service.calls().at(1).body, QStringLiteral("Back on"));

        // A click on it opens the panel.
        tray.panel()->hide();
        service.invoke(service.calls().at(1).id);
        QTRY_VERIFY_WITH_TIMEOUT(tray.panel()->isVisible(), 5000);
    }

    // Fetches that climb a point a minute past half of the session window warn once for that
    // window, not again on the next fetch, and not at all with the switch off.
    void warnsOnceBeforeAWindowRunsOut()
    {
        if (!m_bus->isValid())
            QSKIP(qPrintable(m_bus->error()));
        NotificationListener service(nextConnection());
        QVERIFY(service.isValid());
        MockClock clock;
        TestHome home;
        StoreEnvironment env = home.environment(clock);
        FakeAccount *account = nullptr;
        env.makeAccount = [&](const ClaudePaths &, const QString &, const Clock &) {
            auto fake = std::make_unique<FakeAccount>();
            account = fake.get();
            return std::unique_ptr<AccountServices>(std::move(fake));
        };
        Store store(env);
        TrayApp tray(&store, nextConnection());
        QTRY_COMPARE(account->checks, 1);

        QDateTime reset = clock.now().addSecs(2 * 3600);
        int fetched = 0;
        const auto fetch = [&](double percent) {
            // The first answers the fetch the store made at start.
            if (fetched > 0)
                clock.advance(300);
            account->answerCheck(true);
            account->answerFetch(
                {{{QStringLiteral("five_hour"), QStringLiteral("Current session"), percent, reset}},
                    {}, clock.now(), {}, {}, {}});
            if (fetched > 0)
                store.refreshUsage();
            QCOMPARE(account->fetches, ++fetched);
        };
        for (double percent : {45.0, 50.0, 55.0, 60.0})
            fetch(percent);
        QTRY_COMPARE_WITH_TIMEOUT(service.calls().size(), 1, 5000);
        QCOMPARE(service.calls().at(0).summary, QStringLiteral("Current session at 55%"));
        QVERIFY2(service.calls().at(0).body.startsWith(
                     QStringLiteral("At this pace the current session reaches its limit at ")),
            qPrintable(service.calls().at(0).body));

        // The next window, climbing the same way from its third hour, with the warning switched
        // off. Its first fetch comes 300 s on, two hours before its reset as in the first.
        store.setNotifyPace(false);
        clock.advance(3 * 3600);
        reset = clock.now().addSecs(300 + 2 * 3600);
        QSignalSpy headed(&store, &Store::windowHeadsForLimit);
        for (double percent : {45.0, 50.0, 55.0, 60.0})
            fetch(percent);
        // The store did tell, so the silence is the tray's.
        QCOMPARE(headed.size(), 1);

        // The one after with the warning on again, a point lower all along so that its warning
        // tells itself apart. It comes after anything the window before could have sent: a
        // second call that is this one means none came between.
        store.setNotifyPace(true);
        clock.advance(3 * 3600);
        reset = clock.now().addSecs(300 + 2 * 3600);
        for (double percent : {44.0, 49.0, 54.0, 59.0})
            fetch(percent);
        QTRY_COMPARE_WITH_TIMEOUT(service.calls().size(), 2, 5000);
        QCOMPARE(service.calls().at(1).summary, QStringLiteral("Current session at 54%"));
    }
};

QTEST_MAIN(TestTrayApp)
#include "tst_trayapp.moc"
