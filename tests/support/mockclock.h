#pragma once

#include "model/clock.h"

#include <QMutex>

#include <memory>

// A clock that stands still until the test moves it. Copies share one time, and it may be read
// from any thread (the sign-in keeper reads it on its own). advance() moves the wall clock and
// the steady clock together, as time passing does; set() moves only the wall clock, as a user
// or a time server setting the clock does.
class MockClock
{
public:
    explicit MockClock(
        const QDateTime &start = QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC));

    QDateTime now() const;
    void set(const QDateTime &t);
    void advance(double seconds);
    Clock clock() const;
    SteadyClock steady() const;

private:
    struct Shared
    {
        mutable QMutex mutex;
        QDateTime now;
        qint64 steadyMs = 1'000'000;
    };
    std::shared_ptr<Shared> m_shared;
};
