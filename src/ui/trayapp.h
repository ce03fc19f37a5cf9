#pragma once

#include "sessions/needsyouwatcher.h"
#include "ui/traylabel.h"
#include "usage/usageoutlook.h"

#include <QDBusConnection>
#include <QObject>

class DesktopNotifications;
class MenuView;
class QSystemTrayIcon;
class QTimer;
class Store;

// The tray icon and its panel. The icon tells at a glance whether a session waits for the
// user; a click opens the panel beside it. Where no tray exists the panel stands as an ordinary
// window from the start. A session that turns to needing the user raises a desktop
// notification, whose click opens the panel.
class TrayApp : public QObject
{
    Q_OBJECT
public:
    // Notifications go to the service on `bus`.
    explicit TrayApp(Store *store, const QDBusConnection &bus = QDBusConnection::sessionBus(),
        QObject *parent = nullptr);
    ~TrayApp() override;

    // Shows and raises the panel: beside the icon while a tray shows it, else as a window.
    void showPanel();

    const TrayLabel &label() const { return m_label; }
    MenuView *panel() const { return m_panel; }

private:
    void togglePanel();
    void openBesideIcon();
    void openAsWindow();
    void setPanelType(Qt::WindowType type);
    void renderPanel();
    void renderIfOpen();
    void snapshotChanged();
    void updateLabel();
    void warnOfLimit(const WindowOutlook &outlook);
    void announceElsewhere(
        const QString &computerName, const QList<SessionInfo> &sessions, qsizetype more);
    void pairWith(const QString &address, const QString &name);
    void addComputer(
        const QString &address = {}, const QString &code = {}, const QString &error = {});
    // Every session of the other computers, for the icon's count.
    QList<SessionInfo> sessionsElsewhere() const;

    Store *m_store;
    QSystemTrayIcon *m_tray;
    MenuView *m_panel;
    DesktopNotifications *m_notifications;
    // Draws the open panel again now and then, for its texts relative to now.
    QTimer *m_clockTick;
    NeedsYouWatcher m_watcher;
    TrayLabel m_label;
};
