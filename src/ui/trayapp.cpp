#include "ui/trayapp.h"

#include "model/servedtext.h"
#include "model/usagepace.h"
#include "platform/desktopnotifications.h"
#include "platform/logcategories.h"
#include "server/webpage.h"
#include "store/store.h"
#include "ui/computerdialogs.h"
#include "ui/menuview.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

const QString kTitle = QStringLiteral("Tolvane");
constexpr int kClockTickMs = 30000;

} // namespace

TrayApp::TrayApp(Store *store, const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_tray(new QSystemTrayIcon(this))
    , m_panel(new MenuView)
    , m_notifications(new DesktopNotifications(bus, this))
    , m_clockTick(new QTimer(this))
{
    m_panel->setWindowTitle(kTitle);

    connect(m_panel, &MenuView::renewRequested, store, &Store::renewSignIn);
    connect(m_panel, &MenuView::newCodeRequested, store, &Store::regenerateCode);
    connect(m_panel, &MenuView::openPageRequested, this,
        [store] { QDesktopServices::openUrl(QUrl(WebPage::loopbackUrl(store->serverPort()))); });
    connect(m_panel, &MenuView::hooksToggleRequested, store, &Store::toggleHooks);
    connect(m_panel, &MenuView::launchAtLoginRequested, store, &Store::setLaunchAtLogin);
    connect(m_panel, &MenuView::notifyRequested, store, &Store::setNotify);
    connect(m_panel, &MenuView::notifyPaceRequested, store, &Store::setNotifyPace);
    connect(m_panel, &MenuView::quitRequested, qApp, &QCoreApplication::quit);

    connect(store, &Store::snapshotChanged, this, &TrayApp::snapshotChanged);
    connect(store, &Store::serverStatusChanged, this, &TrayApp::renderIfOpen);
    connect(store, &Store::pairCodeChanged, this, &TrayApp::renderIfOpen);
    connect(store, &Store::hookErrorChanged, this, &TrayApp::renderIfOpen);
    connect(store, &Store::launchAtLoginChanged, this, &TrayApp::renderIfOpen);
    connect(store, &Store::notifyChanged, this, &TrayApp::renderIfOpen);
    connect(store, &Store::notifyPaceChanged, this, &TrayApp::renderIfOpen);
    connect(store, &Store::usageHistoryChanged, this, &TrayApp::renderIfOpen);
    connect(store, &Store::windowHeadsForLimit, this, &TrayApp::warnOfLimit);
    connect(store, &Store::computersChanged, this, [this] {
        updateLabel();
        renderIfOpen();
    });
    connect(store, &Store::otherSessionsNeedYou, this, &TrayApp::announceElsewhere);
    connect(m_panel, &MenuView::pairRequested, this, &TrayApp::pairWith);
    connect(m_panel, &MenuView::addComputerRequested, this, [this] { addComputer(); });
    connect(m_panel, &MenuView::removeComputerRequested, store, &Store::unfollowComputer);
    connect(store, &Store::preferencesErrorChanged, this, &TrayApp::renderIfOpen);
    connect(m_panel, &MenuView::forgetDeviceRequested, this,
        [this](const QString &id) { m_panel->setDevicesError(m_store->forgetDevice(id)); });
    connect(m_panel, &MenuView::forgetAllDevicesRequested, this,
        [this] { m_panel->setDevicesError(m_store->forgetAllDevices()); });
    connect(m_panel, &MenuView::remoteAnswersRequested, store, &Store::setRemoteAnswers);
    connect(store, &Store::devicesChanged, this, &TrayApp::renderIfOpen);
    connect(store, &Store::remoteAnswersChanged, this, &TrayApp::renderIfOpen);

    connect(m_notifications, &DesktopNotifications::activated, this, &TrayApp::showPanel);
    // The store tells of changes only; the panel's "in 3 hours" still moves on with the clock.
    m_clockTick->setInterval(kClockTickMs);
    connect(m_clockTick, &QTimer::timeout, this, &TrayApp::renderIfOpen);
    // Sessions that already wait when the app starts were never announced and are not now.
    m_watcher.update(store->snapshot().sessions);

    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::Context)
            togglePanel();
    });
    updateLabel();
    m_tray->show();

    // Without a tray the panel would be out of reach; Qt still embeds the icon if a tray
    // appears later.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        qCInfo(lcUi) << "no tray host: the panel opens as a window";
        openAsWindow();
    }
}

TrayApp::~TrayApp()
{
    delete m_panel;
}

void TrayApp::showPanel()
{
    // A StatusNotifierItem host does not tell where the icon is: a panel opened from elsewhere
    // (a notification, a second start) then stands as a window rather than at the cursor.
    if (QSystemTrayIcon::isSystemTrayAvailable() && m_tray->geometry().isValid())
        openBesideIcon();
    else
        openAsWindow();
}

void TrayApp::togglePanel()
{
    if (m_panel->isVisible()) {
        m_panel->hide();
        return;
    }
    openBesideIcon();
}

void TrayApp::openBesideIcon()
{
    setPanelType(Qt::Popup);
    renderPanel();
    // Open beside the icon; trays do not all report where they are, so fall back to the cursor.
    QRect anchor = m_tray->geometry();
    if (!anchor.isValid())
        anchor = QRect(QCursor::pos(), QSize(1, 1));
    m_panel->adjustSize();
    const QScreen *screen = QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    QPoint topLeft(anchor.center().x() - m_panel->width() / 2, anchor.bottom() + 4);
    if (topLeft.y() + m_panel->height() > area.bottom())
        topLeft.setY(anchor.top() - m_panel->height() - 4);
    topLeft.setX(std::clamp(
        topLeft.x(), area.left(), std::max(area.left(), area.right() - m_panel->width())));
    topLeft.setY(std::clamp(
        topLeft.y(), area.top(), std::max(area.top(), area.bottom() - m_panel->height())));
    m_panel->move(topLeft);
    m_panel->show();
    m_panel->activateWindow();
    qCInfo(lcUi) << "panel shown beside the tray icon at" << m_panel->geometry();
}

void TrayApp::openAsWindow()
{
    setPanelType(Qt::Window);
    renderPanel();
    // Also brings it back from the taskbar when it was minimised.
    m_panel->showNormal();
    m_panel->raise();
    m_panel->activateWindow();
    qCInfo(lcUi) << "panel shown as a window";
}

void TrayApp::setPanelType(Qt::WindowType type)
{
    if (m_panel->windowType() == type)
        return;
    // A popup closes when it loses focus; a window stays until it is closed, which hides it.
    m_panel->hide();
    m_panel->setWindowFlags(type);
    m_panel->setWindowTitle(kTitle);
}

void TrayApp::renderPanel()
{
    m_panel->render(PanelState::of(*m_store));
    m_clockTick->start();
}

void TrayApp::renderIfOpen()
{
    // A hidden panel is drawn afresh when it opens.
    if (m_panel->isVisible())
        renderPanel();
    else
        m_clockTick->stop();
}

void TrayApp::snapshotChanged()
{
    updateLabel();
    renderIfOpen();
    const QList<SessionInfo> turned = m_watcher.update(m_store->snapshot().sessions);
    if (!m_store->notify())
        return;
    for (const SessionInfo &session : turned) {
        qCInfo(lcUi) << "notifying that session" << session.id << "needs the user";
        m_notifications->show(translatedServedText(session.title),
            session.detail ? translatedServedText(*session.detail) : tr("Waiting for you"));
    }
}

void TrayApp::warnOfLimit(const WindowOutlook &outlook)
{
    if (!m_store->notifyPace() || !outlook.projectedFull)
        return;
    qCInfo(lcUi) << "warning that usage window" << outlook.window.id << "runs out early";
    m_notifications->show(
        tr("%1 at %2")
            .arg(translatedServedText(outlook.window.label), percentText(outlook.window.percent)),
        UsagePace::warningText(outlook.window, *outlook.projectedFull, m_store->now()));
}

QList<SessionInfo> TrayApp::sessionsElsewhere() const
{
    QList<SessionInfo> sessions;
    for (const ComputerStatus &status : m_store->otherComputers()) {
        // What a computer that stopped answering or refused the code last said is not now.
        if (status.reach == Reach::reachable && status.snapshot)
            sessions += status.snapshot->sessions;
    }
    return sessions;
}

void TrayApp::announceElsewhere(
    const QString &computerName, const QList<SessionInfo> &sessions, qsizetype more)
{
    if (!m_store->notify())
        return;
    qCInfo(lcUi) << "notifying that" << sessions.size() + more
                 << "session(s) on another computer need the user";
    for (const SessionInfo &session : sessions) {
        //: %1 is the session's title, %2 the other computer's name.
        m_notifications->show(
            tr("%1 \u2014 on %2").arg(translatedServedText(session.title), computerName),
            session.detail ? translatedServedText(*session.detail) : tr("Waiting for you"));
    }
    if (more > 0) {
        //: %1 is the other computer's name.
        m_notifications->show(tr("More sessions need you on %1").arg(computerName),
            tr("%n more session(s) waiting for you", nullptr, int(qMin<qsizetype>(more, 1000000))));
    }
}

void TrayApp::pairWith(const QString &address, const QString &name)
{
    const std::optional<QString> code = ComputerDialogs::askCode(m_panel, name, address);
    if (!code)
        return;
    m_store->followComputer(
        address, name, *code, this, [this, address, code](const std::optional<QString> &error) {
            if (error)
                addComputer(address, *code, *error);
        });
}

void TrayApp::addComputer(const QString &address, const QString &code, const QString &error)
{
    const std::optional<ComputerDialogs::Answer> answer
        = ComputerDialogs::askAddress(m_panel, {address, code}, error);
    if (!answer)
        return;
    const std::optional<QString> normalized = ComputerList::normalizedAddress(answer->address);
    if (!normalized) {
        addComputer(answer->address, answer->code,
            tr("That is not an address: give HOST:PORT, such as 192.168.1.7:47823."));
        return;
    }
    m_store->followComputer(*normalized, QString(), answer->code, this,
        [this, answer](const std::optional<QString> &failed) {
            if (failed)
                addComputer(answer->address, answer->code, *failed);
        });
}

void TrayApp::updateLabel()
{
    TrayLabel label = TrayLabel::of(m_store->snapshot(), sessionsElsewhere());
    if (label == m_label)
        return;
    if (label.iconName != m_label.iconName || label.count != m_label.count) {
        m_tray->setIcon(label.icon(qGuiApp->devicePixelRatio()));
    }
    if (label.toolTip != m_label.toolTip)
        m_tray->setToolTip(label.toolTip);
    qCDebug(lcUi) << "tray icon" << label.iconName << "counting" << label.count.value_or(0);
    m_label = std::move(label);
}
