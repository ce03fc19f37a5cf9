/*
 * Keeps one event per session in a hash keyed by session id. accept() parses a body and hands the
 * event to keep(), which replaces the session's earlier one or, when a new session meets a full
 * log, first drops the oldest.
 */
#include "store/hookeventlog.h"

#include "model/clock.h"
#include "platform/logcategories.h"

bool HookEventLog::accept(const QByteArray &body, const QDateTime &now)
{
    std::optional<HookEvent> event = HookEvent::fromPayload(body, now);
    if (!event) {
        qCDebug(lcStore) << "hook body refused:" << body.size() << "bytes";
        return false;
    }
    qCDebug(lcStore) << "hook event for session" << event->cliSessionId << "state"
                     << SessionStates::toString(event->state);
    keep(std::move(*event));
    return true;
}

void HookEventLog::keep(HookEvent event)
{
    if (m_events.size() >= capacity && !m_events.contains(event.cliSessionId))
        dropOldest();
    m_events.insert(event.cliSessionId, std::move(event));
}

const HookEvent *HookEventLog::eventOf(const QString &sessionId) const
{
    const auto found = m_events.constFind(sessionId);
    return found == m_events.cend() ? nullptr : &*found;
}

void HookEventLog::prune(const QDateTime &now)
{
    m_events.removeIf([&](const QHash<QString, HookEvent>::iterator it) {
        return Time::secondsBetween(it.value().at, now) >= lifetime;
    });
}

void HookEventLog::dropOldest()
{
    // Needs a log that is not empty, since erase() cannot take end(); keep() calls this only at
    // capacity. Among events of equal time the first one met goes.
    auto oldest = m_events.begin();
    for (auto it = m_events.begin(); it != m_events.end(); ++it) {
        if (it->at < oldest->at)
            oldest = it;
    }
    qCDebug(lcStore) << "hook event log full; dropping the event of" << oldest.key();
    m_events.erase(oldest);
}
