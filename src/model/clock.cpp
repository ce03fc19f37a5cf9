#include "model/clock.h"

#include <QJsonValue>

#include <cmath>
#include <ctime>

namespace Time {

QDateTime systemNow()
{
    return QDateTime::currentDateTimeUtc();
}

Clock systemClock()
{
    return &systemNow;
}

qint64 steadyNow()
{
    timespec now {};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

SteadyClock steadyClock()
{
    return &steadyNow;
}

QDateTime distantPast()
{
    static const QDateTime past(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    return past;
}

double secondsBetween(const QDateTime &from, const QDateTime &to)
{
    return double(from.msecsTo(to)) / 1000.0;
}

QDateTime addSeconds(const QDateTime &t, double seconds)
{
    return t.addMSecs(qint64(std::llround(seconds * 1000.0)));
}

bool isRepresentable(const QDateTime &t)
{
    // The fraction of the last second still reads back, as that second.
    static const QDateTime last(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
    return t.isValid() && t >= distantPast() && t <= last;
}

std::optional<QDateTime> fromMilliseconds(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double ms = value.toDouble();
    // Keeps the conversion to an integer defined; the range check below is the real limit.
    if (!std::isfinite(ms) || std::fabs(ms) > 8.0e15)
        return std::nullopt;
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(ms)), Qt::UTC);
    if (!isRepresentable(t))
        return std::nullopt;
    return t;
}

} // namespace Time
