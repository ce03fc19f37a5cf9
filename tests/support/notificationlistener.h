#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// Stands in for the desktop's notification service on a test bus: it owns
// org.freedesktop.Notifications, keeps every Notify and CloseNotification call and can play the
// user's click. A replacement keeps the id it replaces, as the notification protocol has it.
class NotificationListener : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call
    {
        uint id = 0;
        uint replacesId = 0;
        QString appName;
        QString summary;
        QString body;
        QStringList actions;
        QString appIcon;
        QString desktopEntry; // the hint
        int expireTimeout = 0;
    };

    explicit NotificationListener(const QDBusConnection &bus, QObject *parent = nullptr);
    ~NotificationListener() override;

    // Whether the service name and object are ours on the bus.
    bool isValid() const { return m_valid; }
    const QList<Call> &calls() const { return m_calls; }
    // The ids of the CloseNotification calls, in their order.
    const QList<uint> &closes() const { return m_closes; }
    // The ids on screen: shown and neither closed nor dismissed since.
    QList<uint> onScreen() const;
    // Plays a click on notification `id` (action "default") or on one of its buttons.
    void invoke(uint id, const QString &action = QStringLiteral("default"));
    // Plays the user dismissing notification `id` (reason 2), or its expiry (reason 1).
    void dismiss(uint id, uint reason = 2);

public Q_SLOTS:
    Q_SCRIPTABLE uint Notify(const QString &appName, uint replacesId, const QString &appIcon,
        const QString &summary, const QString &body, const QStringList &actions,
        const QVariantMap &hints, int expireTimeout);
    Q_SCRIPTABLE QStringList GetCapabilities();
    Q_SCRIPTABLE void CloseNotification(uint id);

Q_SIGNALS:
    Q_SCRIPTABLE void ActionInvoked(uint id, const QString &actionKey);
    Q_SCRIPTABLE void NotificationClosed(uint id, uint reason);
    // A Notify call arrived (not sent over the bus).
    void notified();
    // A CloseNotification call arrived (not sent over the bus).
    void closeCalled();

private:
    QDBusConnection m_bus;
    QList<Call> m_calls;
    QList<uint> m_closes;
    QList<uint> m_onScreen;
    uint m_nextId = 1;
    bool m_valid = false;
};
