/*
 * Answers a client's notification calls over D-Bus and lets the test look at them. Notify()
 * records the call and emits notified(), invoke() sends the signal a click would cause, and
 * CloseNotification() reports the closing at once.
 */
#include "notificationlistener.h"

#include <QDBusConnectionInterface>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

NotificationListener::NotificationListener(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    // The object goes up before the name, so a client that sees the name appear finds the object
    // behind it.
    m_valid = m_bus.isConnected()
        && m_bus.registerObject(kPath, this,
            QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals)
        && m_bus.registerService(kService);
}

NotificationListener::~NotificationListener()
{
    if (m_valid) {
        m_bus.unregisterService(kService);
        m_bus.unregisterObject(kPath);
    }
}

void NotificationListener::invoke(uint id, const QString &action)
{
    Q_EMIT ActionInvoked(id, action);
}

uint NotificationListener::Notify(const QString &appName, uint, const QString &appIcon,
    const QString &summary, const QString &body, const QStringList &actions,
    const QVariantMap &hints, int)
{
    // Ids start at 1, as 0 is no valid id in the notification specification. The replaced id is
    // ignored: a replacing call gets a new id and an entry of its own.
    const uint id = m_nextId++;
    m_calls.append({id, appName, summary, body, actions, appIcon,
        hints.value(QStringLiteral("desktop-entry")).toString()});
    // Emitted after the append, so a slot finds the call in calls().
    Q_EMIT notified();
    return id;
}

QStringList NotificationListener::GetCapabilities()
{
    return {QStringLiteral("actions"), QStringLiteral("body")};
}

void NotificationListener::CloseNotification(uint id)
{
    // Reason 3 is the specification's code for closing by this very call.
    Q_EMIT NotificationClosed(id, 3);
}
