/*
 * Compares session states with those of the previous call and returns the rows that newly need
 * input. The map is rebuilt each time, so a session that drops out and returns counts as new.
 */
#include "sessions/needsyouwatcher.h"

QList<SessionInfo> NeedsYouWatcher::update(const QList<SessionInfo> &sessions)
{
    QHash<QString, SessionState> current;
    current.reserve(sessions.size());
    QList<SessionInfo> turned;
    for (const SessionInfo &session : sessions) {
        // A repeated id counts once, by its first row, as the snapshot lists it.
        if (current.contains(session.id))
            continue;
        current.insert(session.id, session.state);
        if (!m_previous || session.state != SessionState::needsInput)
            continue;
        const auto before = m_previous->constFind(session.id);
        if (before == m_previous->cend() || *before != SessionState::needsInput)
            turned.append(session);
    }
    // Replaced only after the loop, which still reads the old states.
    m_previous = std::move(current);
    return turned;
}
