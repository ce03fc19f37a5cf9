#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class QDBusPendingCallWatcher;

// Desktop notifications through the freedesktop service on the session bus. A notification is
// named by a handle of ours from show() on, because the server's id arrives only with its
// answer; replacing or closing one meanwhile waits for that answer. Without a bus or a
// notification service nothing shows and nothing fails.
class DesktopNotifications : public QObject
{
    Q_OBJECT
public:
    // A button; the key "default" is a click on the notification itself.
    struct Action
    {
        QString key;
        QString label;

        bool operator==(const Action &) const = default;
    };
    struct Notice
    {
        QString summary;
        // Plain text; it reaches the server escaped.
        QString body;
        QList<Action> actions;

        bool operator==(const Notice &) const = default;
    };
    // Ours, never 0: stays the same while replacements take its place on screen.
    using Handle = quint64;

    explicit DesktopNotifications(
        const QDBusConnection &bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    // The key of a click on the notification.
    static QString defaultKey();
    // The click on the notification, which opens Tolvane.
    static Action openAction();

    // Shows `notice`: in the place of `replaces` while that one is ours on screen (it keeps its
    // handle), else as a new notification. 0 when there is no bus to show it on.
    Handle show(const Notice &notice, Handle replaces = 0);
    // Takes a notification off the screen, at once or as soon as the server has given its id.
    void close(Handle handle);
    // Closes every notification of ours and returns once the bus has the calls, so that they
    // reach the server even when this process ends right after. Waits at most `timeoutMs`.
    void closeAll(int timeoutMs = 1000);
    // The id the server gave the notification; none before its answer, or once it is closed.
    std::optional<uint> serverId(Handle handle) const;

    // `text` with the characters a markup-reading server would take as markup escaped.
    static QString escapedBody(const QString &text);

Q_SIGNALS:
    // The server answered show(): `id` is the notification's id there.
    void shown(DesktopNotifications::Handle handle, uint id);
    // The user clicked the notification (`key` "default") or one of its buttons.
    void actionInvoked(DesktopNotifications::Handle handle, const QString &key);
    // The server took a notification off the screen (it expired, the user dismissed it), or
    // would not show it. Not told for close().
    void closed(DesktopNotifications::Handle handle);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &action);
    void onClosed(uint id, uint reason);

private:
    struct Entry
    {
        // The server's id, once it answered.
        std::optional<uint> id;
        // A Notify call the server has not answered yet.
        QDBusPendingCallWatcher *inFlight = nullptr;
        // What to show in its place once the server answered.
        std::optional<Notice> next;
        bool closing = false;
    };

    void send(Handle handle, const Notice &notice);
    void answered(Handle handle, QDBusPendingCallWatcher *call);
    void sendClose(uint id);
    void forget(Handle handle);

    QDBusConnection m_bus;
    QHash<Handle, Entry> m_entries;
    // The server's signals carry other programs' ids too; these are ours.
    QHash<uint, Handle> m_byId;
    Handle m_lastHandle = 0;
};
