/*
 * Keeps desktop notifications in step with a server that answers late, using a small state per
 * handle. A handle goes from show() through send() to answered(), which records the server's id;
 * until then, a replacement waits in the entry's next and a close in its closing flag, and
 * answered() carries them out. The entries and the id map are shared by these steps and by the
 * slots for the server's signals, so a change to one has to keep the other in line. closeAll()
 * ends everything with blocking calls for use at exit.
 */
#include "platform/desktopnotifications.h"

#include "platform/logcategories.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDeadlineTimer>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage notificationsCall(const QString &method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

// At least 1, so a spent deadline still gives a valid timeout: with 1000 ms in all and 400 used by
// a first call, the next gets 600, and after the deadline 1.
int remainingMs(const QDeadlineTimer &deadline)
{
    // A call's timeout of -1 would be the default 25 seconds, not none.
    return int(qMax<qint64>(1, deadline.remainingTime()));
}

} // namespace

DesktopNotifications::DesktopNotifications(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    if (!m_bus.isConnected()) {
        qCDebug(lcPlatform) << "no session bus: desktop notifications are off";
        return;
    }
    // SLOT() names are matched as text at run time, so renaming a slot or changing its parameters
    // still compiles but ends the delivery of the signal.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
        SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
        SLOT(onClosed(uint, uint)));
}

QString DesktopNotifications::defaultKey()
{
    return QStringLiteral("default");
}

DesktopNotifications::Action DesktopNotifications::openAction()
{
    return {defaultKey(), tr("Open Tolvane")};
}

// One pass over the input, so the ampersand of an inserted entity is not escaped a second time.
// The result can outgrow the reserved size: "a<b" goes from 3 characters to 6.
QString DesktopNotifications::escapedBody(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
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

// Several calls while an answer is due keep just the latest notice, as each overwrites next. A
// handle that is unknown or already closing is not revived: the notice gets a new one.
DesktopNotifications::Handle DesktopNotifications::show(const Notice &notice, Handle replaces)
{
    if (!m_bus.isConnected())
        return 0;
    const auto it = m_entries.find(replaces);
    if (it != m_entries.end() && !it->closing) {
        // Its id is not known yet: the replacement follows the server's answer.
        if (it->inFlight)
            it->next = notice;
        else
            send(replaces, notice);
        return replaces;
    }
    // Incremented before use, so the first handle is 1 and 0 stays free to mean "none" in show()
    // and in lookups in the id map.
    const Handle handle = ++m_lastHandle;
    m_entries.insert(handle, Entry {});
    send(handle, notice);
    return handle;
}

// Expects an entry without a call in flight, since the new watcher takes the place of the old
// pointer.
void DesktopNotifications::send(Handle handle, const Notice &notice)
{
    Entry &entry = m_entries[handle];
    QStringList actions;
    for (const Action &action : notice.actions)
        actions << action.key << action.label;
    QDBusMessage call = notificationsCall(QStringLiteral("Notify"));
    // The installed icon and menu entry, so the desktop shows and groups them as Tolvane's.
    const QVariantMap hints {{QStringLiteral("desktop-entry"), QStringLiteral("tolvane")}};
    // The order and types of the arguments form the D-Bus signature of Notify, hence the 0u and
    // the int(). An id of 0 asks for a new notification, a known one for a replacement; the final
    // -1 leaves the expiry to the server.
    call << QStringLiteral("Tolvane") << entry.id.value_or(0u) << QStringLiteral("tolvane")
         << notice.summary << escapedBody(notice.body) << actions << hints << int(-1);
    entry.inFlight = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(entry.inFlight, &QDBusPendingCallWatcher::finished, this,
        [this, handle](QDBusPendingCallWatcher *finished) { answered(handle, finished); });
}

void DesktopNotifications::answered(Handle handle, QDBusPendingCallWatcher *call)
{
    call->deleteLater();
    // The entry may be gone by now, for example after closeAll(), and a late answer must not bring
    // it back.
    const auto it = m_entries.find(handle);
    if (it == m_entries.end() || it->inFlight != call)
        return;
    it->inFlight = nullptr;
    const QDBusPendingReply<uint> reply = *call;
    if (reply.isError()) {
        qCDebug(lcPlatform) << "notification not shown:" << reply.error().message();
        // Read before forget() erases the entry it points to.
        const bool closing = it->closing;
        forget(handle);
        if (!closing)
            Q_EMIT closed(handle);
        return;
    }
    const uint id = reply.value();
    // The server may answer a replacement with another id: if 5 becomes 9, the mapping of 5 goes,
    // unless 5 already belongs to another handle.
    if (it->id && *it->id != id && m_byId.value(*it->id) == handle)
        m_byId.remove(*it->id);
    it->id = id;
    // The server gave the id again, so the notification that had it is gone.
    const Handle before = m_byId.value(id);
    m_byId.insert(id, handle);
    if (before != 0 && before != handle && m_entries.remove(before) > 0)
        Q_EMIT closed(before);
    // Looked up again because removing an entry, or a receiver of closed(), can change the hash
    // and leave the earlier iterator invalid.
    const auto entry = m_entries.find(handle);
    if (entry == m_entries.end())
        return;
    // close() came before the id was known, so it is carried out here, and neither shown() nor
    // closed() is emitted.
    if (entry->closing) {
        sendClose(id);
        forget(handle);
        return;
    }
    Q_EMIT shown(handle, id);
    // The receiver may have replaced or closed it meanwhile.
    const auto after = m_entries.find(handle);
    if (after != m_entries.end() && !after->inFlight && after->next) {
        // Copied out before the reset, which destroys the stored notice; send() takes its argument
        // by reference. The reset also keeps the next answer from showing it again.
        const Notice next = *after->next;
        after->next.reset();
        send(handle, next);
    }
}

void DesktopNotifications::close(Handle handle)
{
    const auto it = m_entries.find(handle);
    if (it == m_entries.end() || it->closing)
        return;
    // There may be no id to close yet; answered() finishes the job. A waiting replacement is
    // dropped, as it would put the notification back.
    if (it->inFlight) {
        it->closing = true;
        it->next.reset();
        return;
    }
    if (it->id)
        sendClose(*it->id);
    // With the id unmapped, the server's NotificationClosed for it finds no handle, so closed()
    // stays silent for our own close.
    forget(handle);
}

void DesktopNotifications::sendClose(uint id)
{
    m_bus.send(notificationsCall(QStringLiteral("CloseNotification")) << id);
}

void DesktopNotifications::forget(Handle handle)
{
    const auto it = m_entries.find(handle);
    if (it == m_entries.end())
        return;
    // The id may have passed to another handle since, whose mapping has to stay.
    if (it->id && m_byId.value(*it->id) == handle)
        m_byId.remove(*it->id);
    m_entries.erase(it);
}

void DesktopNotifications::closeAll(int timeoutMs)
{
    if (!m_bus.isConnected() || m_entries.isEmpty())
        return;
    const QDeadlineTimer deadline(timeoutMs);
    const bool waiting = std::any_of(m_entries.cbegin(), m_entries.cend(),
        [](const Entry &entry) { return entry.inFlight != nullptr; });
    // The server answers in order: once it has answered this, it has answered every Notify
    // sent before, and those answers are in.
    if (waiting)
        m_bus.call(notificationsCall(QStringLiteral("GetCapabilities")), QDBus::Block,
            remainingMs(deadline));
    QList<uint> ids;
    for (const Entry &entry : std::as_const(m_entries)) {
        if (entry.id)
            ids.append(*entry.id);
        // The blocking call returns without the event loop having run answered(), so finished
        // replies are read from the watchers here. A replacement usually repeats the id already
        // listed, hence the check for duplicates.
        if (entry.inFlight && entry.inFlight->isFinished()) {
            const QDBusPendingReply<uint> reply = *entry.inFlight;
            if (reply.isValid() && !ids.contains(reply.value()))
                ids.append(reply.value());
        }
    }
    qCDebug(lcPlatform) << "closing" << ids.size() << "notification(s)";
    for (const uint id : std::as_const(ids))
        sendClose(id);
    // Cleared without emitting closed(); answers delivered later find no entry and are ignored.
    m_entries.clear();
    m_byId.clear();
    // The bus reads our messages in order: once it has answered this, it holds every close
    // for the server, which gets them even when this process ends now.
    m_bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                   QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
                   QStringLiteral("GetId")),
        QDBus::Block, remainingMs(deadline));
}

std::optional<uint> DesktopNotifications::serverId(Handle handle) const
{
    const auto it = m_entries.constFind(handle);
    if (it == m_entries.cend() || it->closing)
        return std::nullopt;
    // While a replacement is in flight this is still the id from the previous answer.
    return it->id;
}

void DesktopNotifications::onActionInvoked(uint id, const QString &action)
{
    if (const Handle handle = m_byId.value(id))
        Q_EMIT actionInvoked(handle, action);
}

void DesktopNotifications::onClosed(uint id, uint)
{
    // An id that is not ours gives handle 0, which has no entry, so the signal is ignored.
    const Handle handle = m_byId.value(id);
    const auto it = m_entries.find(handle);
    // A replacement on its way brings it back.
    if (it == m_entries.end() || it->inFlight)
        return;
    forget(handle);
    Q_EMIT closed(handle);
}
