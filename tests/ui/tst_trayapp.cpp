#include "fakeaccount.h"
#include "mockclock.h"
#include "notificationlistener.h"
#include "privatebus.h"
#include "sessiontestdata.h"
#include "standintolvane.h"
#include "testhome.h"

#include "claude/claudecode.h"
#include "devices/devicelist.h"
#include "platform/desktopnotifications.h"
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
#include <QTcpSocket>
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

// A PermissionRequest of the session, as Claude Code's http hook posts it.
QByteArray permissionRequest(const QString &command)
{
    return compact(QJsonObject {{QStringLiteral("session_id"), kSession},
        {QStringLiteral("hook_event_name"), QStringLiteral("PermissionRequest")},
        {QStringLiteral("cwd"), QStringLiteral("/home/alex/work/proj")},
        {QStringLiteral("tool_name"), QStringLiteral("Bash")},
        {QStringLiteral("tool_input"), QJsonObject {{QStringLiteral("command"), command}}}});
}

// The request held open on the store's server until it is answered, or closed as the terminal
// does when the user answers there.
class HeldRequest
{
public:
    HeldRequest(quint16 port, const QByteArray &body)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        if (!m_socket.waitForConnected(5000))
            return;
        m_socket.write("POST /permission?" + QByteArray(ClaudeCode::hookMarker)
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
              "Content-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        m_socket.flush();
    }
    // The body of the answer, once it is whole.
    std::optional<QByteArray> answer()
    {
        const bool whole = QTest::qWaitFor(
            [this] {
                m_received += m_socket.readAll();
                const qsizetype end = m_received.indexOf("\r\n\r\n");
                return end >= 0 && m_received.endsWith('}');
            },
            5000);
        if (!whole)
            return std::nullopt;
        return m_received.mid(m_received.indexOf("\r\n\r\n") + 4);
    }
    void close() { m_socket.abort(); }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
};

const QByteArray kAllowed = R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},)"
                            R"("hookEventName":"PermissionRequest"}})";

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
    std::unique_ptr<HeldRequest> asks(const QString &command)
    {
        auto request
            = std::make_unique<HeldRequest>(store->serverPort(), permissionRequest(command));
        const qsizetype before = store->heldPermissions().size();
        if (!QTest::qWaitFor([&] { return store->heldPermissions().size() > before; }, 5000))
            return nullptr;
        return request;
    }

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

    // A long history is read while the tray already shows: its icon at once, its count once
    // every record has been read. A session that waited on disk then is not news; a question
    // asked while the records were read is.
    void longHistoryIsCountedWhenRead()
    {
        if (!m_bus->isValid())
            QSKIP(qPrintable(m_bus->error()));
        NotificationListener service(nextConnection());
        QVERIFY(service.isValid());
        TestHome home;
        const double since
            = double(QDateTime::currentDateTimeUtc().addSecs(-20).toMSecsSinceEpoch());
        for (const auto &[id, status] : {std::pair {kSession, QStringLiteral("busy")},
                 std::pair {QStringLiteral("waiting-on-disk"), QStringLiteral("waiting")}}) {
            QVERIFY(home.write(QStringLiteral(".claude/sessions/%1.json").arg(id),
                compact(liveRecord(QCoreApplication::applicationPid(), id,
                    {{QStringLiteral("status"), status},
                        {QStringLiteral("statusUpdatedAt"), since}}))));
        }
        for (int i = 0; i < 2000; ++i) {
            QVERIFY(
                home.write(QStringLiteral(".config/Claude/claude-code-sessions/%1/local_%2.json")
                               .arg(i % 4)
                               .arg(i),
                    compact({{QStringLiteral("sessionId"), QStringLiteral("old-%1").arg(i)},
                        {QStringLiteral("lastActivityAt"), since - 7 * 86400e3}})));
        }
        StoreEnvironment env = home.environment();
        env.firstScanSlice = 8;
        Store store(env);
        TrayApp tray(&store, nextConnection());
        auto *icon = tray.findChild<QSystemTrayIcon *>();
        QVERIFY(icon);
        QVERIFY(!store.sessionsKnown());
        QVERIFY(!icon->icon().isNull());
        QCOMPARE(tray.label().count, std::nullopt);

        QSignalSpy changed(&store, &Store::snapshotChanged);
        store.acceptHookEvent(
            hook(QStringLiteral("Notification"), QStringLiteral("Which branch?")));
        QVERIFY(changed.wait(30000));
        QVERIFY(store.sessionsKnown());
        QCOMPARE(tray.label().count, std::optional<qint64>(2));

        // The next question comes after the first in the calls, so two means no other.
        store.acceptHookEvent(hook(QStringLiteral("UserPromptSubmit")));
        store.acceptHookEvent(hook(QStringLiteral("Notification"), QStringLiteral("And now?")));
        QTRY_COMPARE_WITH_TIMEOUT(service.calls().size(), 2, 5000);
        QCOMPARE(service.calls().at(0).body, QStringLiteral("Which branch?"));
        QCOMPARE(service.calls().at(1).body, QStringLiteral("And now?"));
    }

    // A held prompt's notification shows the tool and what it would do, with Allow, Deny and
    // Open; each button answers that very request, and the answer takes the notification away.
    void promptNotificationAnswersItsRequest_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QByteArray>("behavior");
        QTest::newRow("Allow") << QStringLiteral("allow:") << QByteArray(R"("behavior":"allow")");
        QTest::newRow("Deny") << QStringLiteral("deny:") << QByteArray(R"("behavior":"deny")");
    }

    void promptNotificationAnswersItsRequest()
    {
        QFETCH(QString, button);
        QFETCH(QByteArray, behavior);
        if (!m_bus->isValid())
            QSKIP(qPrintable(m_bus->error()));
        NotificationListener service(nextConnection());
        QVERIFY(service.isValid());
        Rig rig;
        TrayApp tray(rig.store.get(), nextConnection());

        const auto request = rig.asks(QStringLiteral("npm test -- <checkout> & more"));
        QVERIFY(request);
        const HeldPermission held = rig.store->heldPermissions().at(0);
        QTRY_COMPARE_WITH_TIMEOUT(service.calls().size(), 1, 5000);
        const NotificationListener::Call call = service.calls().at(0);
        QCOMPARE(call.summary, QStringLiteral("Refactor the <build> script"));
        QCOMPARE(call.body, QStringLiteral("Bash: npm test -- &lt;checkout&gt; &amp; more"));
        QCOMPARE(call.actions,
            QStringList({QStringLiteral("allow:") + held.id, QStringLiteral("Allow"),
                QStringLiteral("deny:") + held.id, QStringLiteral("Deny"),
                QStringLiteral("default"), QStringLiteral("Open")}));

        // A button of another request (one the notification did not show) answers nothing.
        service.invoke(call.id, button + QStringLiteral("0000000000000000"));
        service.invoke(call.id, button + held.id);
        const std::optional<QByteArray> answer = request->answer();
        QVERIFY(answer);
        QVERIFY2(answer->contains(behavior), answer->constData());
        QVERIFY(rig.store->heldPermissions().isEmpty());
        QCOMPARE(rig.state(), SessionState::running);
        QTRY_COMPARE_WITH_TIMEOUT(service.closes(), QList<uint>({call.id}), 5000);
        // Answered here, so nothing tells of an answer from elsewhere.
        QCOMPARE(service.calls().size(), 1);
    }

    // At most one notification per session, which follows its state: replaced by the next
    // question or request, closed when the request goes or the session works again.
    void oneNotificationFollowsTheSession()
    {
        if (!m_bus->isValid())
            QSKIP(qPrintable(m_bus->error()));
        NotificationListener service(nextConnection());
        QVERIFY(service.isValid());
        Rig rig;
        auto tray = std::make_unique<TrayApp>(rig.store.get(), nextConnection());
        auto *notifications = tray->findChild<DesktopNotifications *>();
        QVERIFY(notifications);
        const auto calls = [&] { return service.calls().size(); };

        rig.waits(QStringLiteral("Which branch?"));
        QTRY_COMPARE_WITH_TIMEOUT(calls(), 1, 5000);
        const uint first = service.calls().at(0).id;
        QCOMPARE(service.calls().at(0).replacesId, 0u);
        QCOMPARE(service.calls().at(0).actions,
            QStringList({QStringLiteral("default"), QStringLiteral("Open")}));
        // Another question takes its place; so does a request of the same session.
        rig.waits(QStringLiteral("Which file?"));
        QTRY_COMPARE_WITH_TIMEOUT(calls(), 2, 5000);
        QCOMPARE(service.calls().at(1).replacesId, first);
        QCOMPARE(service.calls().at(1).body, QStringLiteral("Which file?"));
        auto request = rig.asks(QStringLiteral("make"));
        QVERIFY(request);
        QTRY_COMPARE_WITH_TIMEOUT(calls(), 3, 5000);
        QCOMPARE(service.calls().at(2).replacesId, first);
        QCOMPARE(service.calls().at(2).body, QStringLiteral("Bash: make"));
        QCOMPARE(service.onScreen(), QList<uint>({first}));

        // Answered in the terminal: the request's notification goes, though the session shows
        // its words until its next event.
        request->close();
        QTRY_COMPARE_WITH_TIMEOUT(service.closes(), QList<uint>({first}), 5000);
        QVERIFY(rig.store->heldPermissions().isEmpty());
        QCOMPARE(rig.state(), SessionState::needsInput);
        rig.store->refreshSessions();
        // It works, then asks again: a new notification. Calls keep their order, so the fourth
        // being this one means none came between.
        rig.works();
        rig.waits(QStringLiteral("Which file?"));
        QTRY_COMPARE_WITH_TIMEOUT(calls(), 4, 5000);
        const uint second = service.calls().at(3).id;
        QCOMPARE(service.calls().at(3).replacesId, 0u);

        // Dismissed while it waits: the same question is not told again, a new one is.
        QSignalSpy closed(notifications, &DesktopNotifications::closed);
        service.dismiss(second);
        QVERIFY(closed.wait(5000));
        rig.waits(QStringLiteral("Which file?"));
        rig.store->refreshSessions();
        rig.waits(QStringLiteral("Which test?"));
        QTRY_COMPARE_WITH_TIMEOUT(calls(), 5, 5000);
        const uint third = service.calls().at(4).id;
        QCOMPARE(service.calls().at(4).replacesId, 0u);
        QCOMPARE(service.calls().at(4).body, QStringLiteral("Which test?"));
        rig.works();
        QTRY_COMPARE_WITH_TIMEOUT(service.closes(), QList<uint>({first, third}), 5000);

        // Switched off: what is open closes, and nothing is told until it is on again.
        rig.waits(QStringLiteral("Off soon?"));
        QTRY_COMPARE_WITH_TIMEOUT(calls(), 6, 5000);
        const uint fourth = service.calls().at(5).id;
        rig.store->setNotify(false);
        QTRY_COMPARE_WITH_TIMEOUT(service.closes(), QList<uint>({first, third, fourth}), 5000);
        rig.works();
        rig.waits(QStringLiteral("Anyone?"));
        rig.store->setNotify(true);
        rig.works();
        rig.waits(QStringLiteral("Back on"));
        QTRY_COMPARE_WITH_TIMEOUT(calls(), 7, 5000);
        QCOMPARE(service.calls().at(6).body, QStringLiteral("Back on"));

        // Quitting closes what is still open.
        const uint last = service.calls().at(6).id;
        tray.reset();
        QTRY_COMPARE_WITH_TIMEOUT(service.closes().size(), 4, 5000);
        QCOMPARE(service.closes().last(), last);
        QVERIFY(service.onScreen().isEmpty());
    }

    // An answer given on another device is told in a short notification of its own, with no
    // buttons; one given here is not.
    void answerFromElsewhereIsTold_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("allow");
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("notify");
        QTest::addColumn<QString>("told");
        QTest::newRow("allowed on a phone")
            << QStringLiteral("Pixel 8") << true << QStringLiteral("npm test") << true
            << QStringLiteral("Allowed from Pixel 8: Bash npm test");
        QTest::newRow("denied on a computer")
            << QStringLiteral("buildbox") << false << QStringLiteral("rm -rf build") << true
            << QStringLiteral("Denied from buildbox: Bash rm -rf build");
        const QString longCommand = QStringLiteral("echo ") + QString(200, QLatin1Char('x'));
        QTest::newRow("a long command is cut")
            << QStringLiteral("Pixel 8") << false << longCommand << true
            << QStringLiteral("Denied from Pixel 8: ")
                + (QStringLiteral("Bash ") + longCommand).left(79) + QChar(0x2026);
        QTest::newRow("answered here") << QStringLiteral("Test Host") << true
                                       << QStringLiteral("npm test") << true << QString();
        QTest::newRow("notifications off") << QStringLiteral("Pixel 8") << true
                                           << QStringLiteral("npm test") << false << QString();
    }

    void answerFromElsewhereIsTold()
    {
        QFETCH(QString, device);
        QFETCH(bool, allow);
        QFETCH(QString, command);
        QFETCH(bool, notify);
        QFETCH(QString, told);
        if (!m_bus->isValid())
            QSKIP(qPrintable(m_bus->error()));
        NotificationListener service(nextConnection());
        QVERIFY(service.isValid());
        Rig rig;
        TrayApp tray(rig.store.get(), nextConnection());
        rig.store->setNotify(notify);

        const auto request = rig.asks(command);
        QVERIFY(request);
        if (notify)
            QTRY_COMPARE_WITH_TIMEOUT(service.calls().size(), 1, 5000);
        QCOMPARE(rig.store->answerPermission(rig.store->heldPermissions().at(0).id,
                     allow ? ServedState::Answer::allow : ServedState::Answer::deny, device),
            ServedState::Answered::answered);
        QVERIFY(request->answer());

        // A question afterwards: the last call, so that whatever the answer brought came first.
        rig.store->setNotify(true);
        rig.works();
        rig.waits(QStringLiteral("Next?"));
        QTRY_VERIFY_WITH_TIMEOUT(
            !service.calls().isEmpty() && service.calls().last().body == QStringLiteral("Next?"),
            5000);
        QList<NotificationListener::Call> tells;
        for (const NotificationListener::Call &call : service.calls()) {
            if (call.actions.isEmpty())
                tells.append(call);
        }
        if (told.isEmpty()) {
            QVERIFY(tells.isEmpty());
            return;
        }
        QCOMPARE(tells.size(), 1);
        QCOMPARE(tells.at(0).summary, told);
        // Which session it was.
        QCOMPARE(tells.at(0).body, QStringLiteral("Refactor the &lt;build&gt; script"));
        QCOMPARE(tells.at(0).replacesId, 0u);
        QCOMPARE(tells.at(0).expireTimeout, -1);
        // The prompt's own notification went.
        QCOMPARE(service.closes(), QList<uint>({service.calls().at(0).id}));
    }

    // Another computer's session: one notification, replaced while it waits with another
    // question, kept while that computer does not answer, closed once it says the session
    // works and when the computer is no longer followed.
    void otherComputersSessionsFollowTheirState()
    {
        if (!m_bus->isValid())
            QSKIP(qPrintable(m_bus->error()));
        NotificationListener service(nextConnection());
        QVERIFY(service.isValid());
        TestHome home;
        Store store(home.environment());
        TrayApp tray(&store, nextConnection());
        StandInTolvane other {QString()};
        QVERIFY(other.isListening());
        Snapshot snapshot;
        snapshot.hostName = QStringLiteral("buildbox");
        snapshot.sessions = {StandInTolvane::session(QStringLiteral("s1"), SessionState::running)};
        other.setSnapshot(snapshot);
        const auto reach = [&] {
            const QList<ComputerStatus> computers = store.otherComputers();
            return computers.isEmpty() ? Reach::connecting : computers.at(0).reach;
        };
        const auto setSession = [&](SessionState state, const QString &detail) {
            snapshot.sessions[0].state = state;
            snapshot.sessions[0].detail = detail;
            other.setSnapshot(snapshot);
        };

        std::optional<std::optional<QString>> followed;
        store.followComputer(other.address(), QString(), QStringLiteral("000000"), this,
            [&](const std::optional<QString> &error) { followed = error; });
        QTRY_VERIFY_WITH_TIMEOUT(followed.has_value(), 10000);
        QCOMPARE(*followed, std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(reach(), Reach::reachable, 10000);

        setSession(SessionState::needsInput, QStringLiteral("Which branch?"));
        QTRY_COMPARE_WITH_TIMEOUT(service.calls().size(), 1, 10000);
        const uint id = service.calls().at(0).id;
        QCOMPARE(service.calls().at(0).summary, QStringLiteral("Title of s1 \u2014 on buildbox"));
        QCOMPARE(service.calls().at(0).body, QStringLiteral("Which branch?"));
        setSession(SessionState::needsInput, QStringLiteral("Which file?"));
        QTRY_COMPARE_WITH_TIMEOUT(service.calls().size(), 2, 10000);
        QCOMPARE(service.calls().at(1).replacesId, id);
        QCOMPARE(service.calls().at(1).body, QStringLiteral("Which file?"));

        // Not answering: it may still wait, so the notification stays.
        other.close();
        QTRY_COMPARE_WITH_TIMEOUT(reach(), Reach::unreachable, 10000);
        QVERIFY(other.reopen());
        setSession(SessionState::running, QStringLiteral("Working"));
        QTRY_COMPARE_WITH_TIMEOUT(service.closes(), QList<uint>({id}), 40000);
        QCOMPARE(reach(), Reach::reachable);

        setSession(SessionState::needsInput, QStringLiteral("Again?"));
        QTRY_COMPARE_WITH_TIMEOUT(service.calls().size(), 3, 10000);
        QCOMPARE(service.calls().at(2).replacesId, 0u);
        store.unfollowComputer(other.address());
        QTRY_COMPARE_WITH_TIMEOUT(service.closes().size(), 2, 10000);
        QCOMPARE(service.closes().at(1), service.calls().at(2).id);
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
