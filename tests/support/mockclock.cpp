#include "mockclock.h"

MockClock::MockClock(const QDateTime &start)
    : m_now(std::make_shared<QDateTime>(start))
{
}

void MockClock::advance(double seconds)
{
    *m_now = Time::addSeconds(*m_now, seconds);
}

Clock MockClock::clock() const
{
    auto now = m_now;
    return [now] { return *now; };
}
