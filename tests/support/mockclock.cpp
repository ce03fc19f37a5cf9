/*
 * Keeps both times behind one mutex in a shared block. The functions from clock() and steady()
 * hold that block and not the MockClock, so they follow later moves and stay usable after it is
 * gone.
 */
#include "mockclock.h"

#include <cmath>

MockClock::MockClock(const QDateTime &start)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->now = start;
}

QDateTime MockClock::now() const
{
    const QMutexLocker lock(&m_shared->mutex);
    return m_shared->now;
}

void MockClock::set(const QDateTime &t)
{
    const QMutexLocker lock(&m_shared->mutex);
    m_shared->now = t;
}

void MockClock::advance(double seconds)
{
    const QMutexLocker lock(&m_shared->mutex);
    m_shared->now = Time::addSeconds(m_shared->now, seconds);
    // Steady time counts whole milliseconds, so 2.5 seconds adds 2500.
    m_shared->steadyMs += qint64(std::llround(seconds * 1000.0));
}

Clock MockClock::clock() const
{
    auto shared = m_shared;
    return [shared] {
        const QMutexLocker lock(&shared->mutex);
        return shared->now;
    };
}

SteadyClock MockClock::steady() const
{
    auto shared = m_shared;
    return [shared] {
        const QMutexLocker lock(&shared->mutex);
        return shared->steadyMs;
    };
}
