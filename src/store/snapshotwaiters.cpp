/*
 * Keeps the connections whose snapshot request has to wait, each with the time its wait began, and
 * hands them to the reply callback all together or as their time runs out. One single-shot timer
 * serves them all.
 */
#include "store/snapshotwaiters.h"

#include <algorithm>

SnapshotWaiters::SnapshotWaiters(Reply reply, int longestWaitMs, QObject *parent)
    : QObject(parent)
    , m_reply(std::move(reply))
    , m_longestWaitMs(longestWaitMs)
{
    m_clock.start();
    m_expiry.setSingleShot(true);
    connect(&m_expiry, &QTimer::timeout, this, &SnapshotWaiters::expire);
}

void SnapshotWaiters::wait(quint64 connection)
{
    m_waiting.insert(connection, m_clock.elapsed());
    if (!m_expiry.isActive())
        m_expiry.start(m_longestWaitMs);
}

void SnapshotWaiters::answerAll()
{
    m_expiry.stop();
    const QList<quint64> connections = m_waiting.keys();
    // Emptied before the replies, so that an ended() set off by a reply finds nothing left to
    // alter.
    m_waiting.clear();
    for (const quint64 connection : connections)
        m_reply(connection);
}

void SnapshotWaiters::ended(quint64 connection)
{
    m_waiting.remove(connection);
    if (m_waiting.isEmpty())
        m_expiry.stop();
}

void SnapshotWaiters::expire()
{
    const qint64 now = m_clock.elapsed();
    QList<quint64> due;
    qint64 nextDue = -1;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        const qint64 at = *it + m_longestWaitMs;
        if (at <= now) {
            due.append(it.key());
            it = m_waiting.erase(it);
            continue;
        }
        nextDue = nextDue < 0 ? at : std::min(nextDue, at);
        ++it;
    }
    // Set for the oldest wait left: with a limit of 1500, one begun at 1000 and looked at at 1800
    // gets 700 more.
    if (nextDue >= 0)
        m_expiry.start(int(nextDue - now));
    for (const quint64 connection : due)
        m_reply(connection);
}
