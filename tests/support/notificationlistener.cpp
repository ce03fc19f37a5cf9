/*
 * Answers notification calls on a D-Bus connection and records them for a test to inspect. Notify
 * and CloseNotification update the recorded lists before they raise signals, so a handler sees the
 * new state; invoke() and dismiss() send what a user's action would cause. The export flags cover
 * scriptable members only, which keeps notified() and closeCalled() inside the process.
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
    // The object goes on the bus before the name, so a client that sees the name finds something
    // to call; && stops at the first failure.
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

void NotificationListener::dismiss(uint id, uint reason)
{
    m_onScreen.removeAll(id);
    Q_EMIT NotificationClosed(id, reason);
}

QList<uint> NotificationListener::onScreen() const
{
    return m_onScreen;
}

uint NotificationListener::Notify(const QString &appName, uint replacesId, const QString &appIcon,
    const QString &summary, const QString &body, const QStringList &actions,
    const QVariantMap &hints, int expireTimeout)
{
    // The first Notify with replacesId 0 gets 1; a later one with replacesId 1 keeps 1 and leaves
    // the counter at 2.
    const uint id = replacesId != 0 ? replacesId : m_nextId++;
    m_calls.append({id, replacesId, appName, summary, body, actions, appIcon,
        hints.value(QStringLiteral("desktop-entry")).toString(), expireTimeout});
    // Replacing a visible notification keeps its place in the list; replacing a closed one appends
    // it again.
    if (!m_onScreen.contains(id))
        m_onScreen.append(id);
    Q_EMIT notified();
    return id;
}

QStringList NotificationListener::GetCapabilities()
{
    return {QStringLiteral("actions"), QStringLiteral("body")};
}

void NotificationListener::CloseNotification(uint id)
{
    m_closes.append(id);
    m_onScreen.removeAll(id);
    Q_EMIT closeCalled();
    Q_EMIT NotificationClosed(id, 3);
}
