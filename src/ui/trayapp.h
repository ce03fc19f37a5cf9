#pragma once

#include "permissions/heldpermission.h"
#include "platform/desktopnotifications.h"
#include "server/servedstate.h"
#include "ui/traylabel.h"
#include "usage/usageoutlook.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>

#include <optional>

class MenuView;
class QSystemTrayIcon;
class QTimer;
class Store;

// The tray icon and its panel. The icon tells at a glance whether a session waits for the
// user; a click opens the panel beside it. Where no tray exists the panel stands as an ordinary
// window from the start. A session that turns to needing the user raises a desktop
// notification, whose click opens the panel; it follows the session's state, one at most per
// session, and a held permission prompt's offers Allow and Deny.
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
    // What a session that needs the user asks: its notification, and the held request its
    // Allow and Deny answer (none for a question).
    struct Ask
    {
        DesktopNotifications::Notice notice;
        QString permission;

        bool operator==(const Ask &) const = default;
    };
    struct Followed
    {
        DesktopNotifications::Handle handle = 0;
        Ask ask;
    };

    void togglePanel();
    void openBesideIcon();
    void openAsWindow();
    void setPanelType(Qt::WindowType type);
    void renderPanel();
    void renderIfOpen();
    void snapshotChanged();
    void updateLabel();
    void warnOfLimit(const WindowOutlook &outlook);
    // Brings each notification of this computer's sessions in line with the session's state.
    void followSessions();
    // The same for other computers' sessions, once they have said how they are now.
    void followElsewhere();
    void announceElsewhere(
        const QString &computerName, const QList<SessionInfo> &sessions, qsizetype more);
    void actionInvoked(DesktopNotifications::Handle handle, const QString &key);
    // "Add folder…" under the Claude accounts: asks for the folder, then for the store to add it.
    void addAccount();
    // Brings a session forward (this computer's when `address` is empty), or says where it is.
    void goTo(const QString &address, const QString &sessionId);
    void notificationClosed(DesktopNotifications::Handle handle);
    void tellAnsweredElsewhere(
        const HeldPermission &request, ServedState::Answer answer, const QString &device);
    void closeFollowed();
    // This computer's sessions that need the user, in the snapshot's order, with what each asks.
    QList<std::pair<QString, Ask>> asksNow() const;
    // The same of `sessions`, with `held` the permission prompts held for them.
    static QList<std::pair<QString, Ask>> asksOf(
        const QList<SessionInfo> &sessions, const QList<HeldPermission> &held);
    // Takes the sessions that waited when the store had first read them as told already, once
    // the store has read them after the tray started.
    void takeBaseline();
    // Whether `now` is news against what the session asked before: another question, or
    // another request, rather than the question a request that went leaves behind.
    static bool isNews(const Ask &now, const std::optional<Ask> &before);
    static Ask elsewhereAsk(const QString &computerName, const SessionInfo &session);
    static QString elsewhereKey(const QString &computerName, const QString &sessionId);
    // Shows `ask` under `key`, in the place of the notification already there.
    void present(QHash<QString, Followed> &followed, const QString &key, const Ask &ask);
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

    // This computer's sessions that need the user, by id: what each asked when last looked at,
    // so that a question is told once and the sessions waiting at start are not told at all.
    QHash<QString, Ask> m_asked;
    // The sessions waiting at start are known, so that what changes after is news.
    bool m_baselineTaken = false;
    // The notifications on screen that follow a session: this computer's by session id, the
    // other computers' by elsewhereKey().
    QHash<QString, Followed> m_here;
    QHash<QString, Followed> m_elsewhere;
    TrayLabel m_label;
};
