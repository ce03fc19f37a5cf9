#pragma once

#include <QDateTime>
#include <QJsonValue>

#include <functional>
#include <optional>

// Everything that reads the time takes a Clock, so tests can move time instead of sleeping.
using Clock = std::function<QDateTime()>;

namespace Time {

// The current time in UTC.
QDateTime systemNow();

// The clock everything uses unless a test injects another.
Clock systemClock();

// A fixed instant before any real clock reading: the default of missing times and the value
// that opens a schedule gate at once.
QDateTime distantPast();

// Seconds from `from` to `to` (negative when `to` is earlier), with millisecond precision.
double secondsBetween(const QDateTime &from, const QDateTime &to);

// `t` moved by `seconds`, to the millisecond.
QDateTime addSeconds(const QDateTime &t, double seconds);

// A JSON number of milliseconds since 1970-01-01 UTC as an instant; anything else gives none.
std::optional<QDateTime> fromMilliseconds(const QJsonValue &value);

} // namespace Time
