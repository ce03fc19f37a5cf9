#pragma once

#include <QDateTime>
#include <QJsonValue>

#include <functional>
#include <optional>

// Everything that reads the time takes a Clock, so tests can move time instead of sleeping.
using Clock = std::function<QDateTime()>;

// Milliseconds on a clock that only moves forward, at the pace of real time, whatever is done
// to the wall clock; it keeps counting while the computer sleeps. For "when is this due next".
using SteadyClock = std::function<qint64()>;

namespace Time {

// The current time in UTC.
QDateTime systemNow();

// The clock everything uses unless a test injects another.
Clock systemClock();

// The system's steady clock (boot time), in milliseconds.
qint64 steadyNow();
SteadyClock steadyClock();

// A fixed instant before any real clock reading: the default of missing times and the value
// that opens a schedule gate at once.
QDateTime distantPast();

// Seconds from `from` to `to` (negative when `to` is earlier), with millisecond precision.
double secondsBetween(const QDateTime &from, const QDateTime &to);

// `t` moved by `seconds`, to the millisecond.
QDateTime addSeconds(const QDateTime &t, double seconds);

// Whether `t` is valid and its UTC time, in whole seconds, lies within 0001-01-01T00:00:00Z and
// 9999-12-31T23:59:59Z: only such an instant can be written as a date and read back.
bool isRepresentable(const QDateTime &t);

// A JSON number of milliseconds since 1970-01-01 UTC as an instant; anything else, or an instant
// that is not representable, gives none.
std::optional<QDateTime> fromMilliseconds(const QJsonValue &value);

} // namespace Time
