#pragma once

#include "model/clock.h"

#include <memory>

// A clock that stands still until the test moves it. Copies share one time.
class MockClock
{
public:
    explicit MockClock(
        const QDateTime &start = QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC));

    QDateTime now() const { return *m_now; }
    void set(const QDateTime &t) { *m_now = t; }
    void advance(double seconds);
    Clock clock() const;

private:
    std::shared_ptr<QDateTime> m_now;
};
