#include "model/clock.h"

#include <QJsonValue>

#include <cmath>

namespace Time {

QDateTime systemNow()
{
    return QDateTime::currentDateTimeUtc();
}

Clock systemClock()
{
    return &systemNow;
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

std::optional<QDateTime> fromMilliseconds(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double ms = value.toDouble();
    // Far outside any date QDateTime can hold; such a value is as unusable as a string.
    if (!std::isfinite(ms) || std::fabs(ms) > 8.0e15)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(ms)), Qt::UTC);
}

} // namespace Time
