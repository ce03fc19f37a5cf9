/*
 * Holds connections that already have the current status line, and answers them when update()
 * brings a different one or expire() finds that they have waited too long. A repeating timer runs
 * while someone waits.
 */
#include "store/statuswatchers.h"

#include <QDeadlineTimer>

namespace {

// Age is looked at only at these checks, so a wait limited to 240000 ms can last until about
// 250000.
constexpr int kExpiryCheckMs = 10000;

qint64 steadyMs()
{
    return QDeadlineTimer::current(Qt::PreciseTimer).deadline();
}

} // namespace

StatusWatchers::StatusWatchers(Reply reply, QObject *parent)
    : QObject(parent)
    , m_reply(std::move(reply))
{
    m_expiry.setInterval(kExpiryCheckMs);
    connect(&m_expiry, &QTimer::timeout, this, &StatusWatchers::expire);
}

bool StatusWatchers::wait(quint64 connection, const QByteArray &seen, const QByteArray &now)
{
    m_line = now;
    // Nothing is held in these cases: the caller answers with `now` itself, so no reply may follow
    // through m_reply.
    if (seen != now || m_waiting.size() >= maxWaiting)
        return false;
    m_waiting.insert(connection, {seen, steadyMs()});
    if (!m_expiry.isActive())
        m_expiry.start();
    return true;
}

void StatusWatchers::update(const QByteArray &now)
{
    if (now == m_line)
        return;
    m_line = now;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (it->seen == now) {
            ++it;
            continue;
        }
        m_reply(it.key(), now);
        it = m_waiting.erase(it);
    }
    if (m_waiting.isEmpty())
        m_expiry.stop();
}

void StatusWatchers::ended(quint64 connection)
{
    m_waiting.remove(connection);
    if (m_waiting.isEmpty())
        m_expiry.stop();
}

void StatusWatchers::expire()
{
    const qint64 now = steadyMs();
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (now - it->since < longestWaitMs) {
            ++it;
            continue;
        }
        m_reply(it.key(), m_line);
        it = m_waiting.erase(it);
    }
    if (m_waiting.isEmpty())
        m_expiry.stop();
}
