/*
 * Sends notifications over D-Bus without waiting for the server and turns clicks on them into
 * activated(). The server's reply to show() brings an id, which m_shown keeps until the server
 * reports that notification closed. Signals from the server are matched against that set. With no
 * bus at construction, no signals are subscribed.
 */
#include "platform/desktopnotifications.h"

#include "platform/logcategories.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");

} // namespace

DesktopNotifications::DesktopNotifications(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    if (!m_bus.isConnected()) {
        qCDebug(lcPlatform) << "no session bus: desktop notifications are off";
        return;
    }
    // The slot signatures must match the signal's D-Bus argument types, or the connection is not
    // made.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
        SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
        SLOT(onClosed(uint, uint)));
}

QString DesktopNotifications::escapedBody(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    // A single pass over the input, so the ampersand of an entity just added is not escaped again.
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            escaped += QStringLiteral("&amp;");
        else if (c == QLatin1Char('<'))
            escaped += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>'))
            escaped += QStringLiteral("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

void DesktopNotifications::show(const QString &summary, const QString &body)
{
    if (!m_bus.isConnected())
        return;
    QDBusMessage call
        = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The installed icon and menu entry, so the desktop shows and groups them as Tolvane's.
    const QVariantMap hints {{QStringLiteral("desktop-entry"), QStringLiteral("tolvane")}};
    // Order and integer types must match the Notify signature. The 0 replaces no earlier
    // notification, actions are pairs of key and label, and -1 leaves the display time to the
    // server.
    call << QStringLiteral("Tolvane") << uint(0) << QStringLiteral("tolvane") << summary
         << escapedBody(body) << QStringList {kDefaultAction, tr("Open Tolvane")} << hints
         << int(-1);
    // The watcher is a child of this object, so a reply that arrives after destruction touches
    // nothing.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this](QDBusPendingCallWatcher *finished) {
            const QDBusPendingReply<uint> reply = *finished;
            if (reply.isError())
                qCDebug(lcPlatform) << "notification not shown:" << reply.error().message();
            else
                m_shown.insert(reply.value());
            finished->deleteLater();
        });
}

void DesktopNotifications::onActionInvoked(uint id, const QString &action)
{
    // The id is known only once the reply has been handled; a click on an id not in the set is
    // ignored.
    if (action == kDefaultAction && m_shown.contains(id))
        Q_EMIT activated();
}

void DesktopNotifications::onClosed(uint id, uint)
{
    // Ids of other programs arrive here too; removing one that is not in the set does nothing.
    m_shown.remove(id);
}
