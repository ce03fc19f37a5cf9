#pragma once

#include "model/usagesample.h"
#include "model/usagewindow.h"
#include "platform/datephrases.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// Whether a window is used up faster than its time runs out, and when it fills at the rate of
// the last hour. Everything here is computed from the service's own percentages; only the
// future is estimated.
namespace UsagePace {

// Within this many points of the clock a window is on pace.
constexpr double kOnPaceWithin = 5;
// Samples as old as this feed the projection, and at least this many spanning this long.
constexpr qint64 kProjectionWindowSecs = 60 * 60;
constexpr int kProjectionMinSamples = 3;
constexpr qint64 kProjectionMinSpanSecs = 10 * 60;

// How long the window with this id lasts, in seconds: five hours for the session, seven days
// for the weekly ones; none for an id whose length is not known.
std::optional<qint64> windowLength(const QString &id);

// When the window began: its reset moment less its length.
std::optional<QDateTime> windowStart(const UsageWindow &window);

// Points above (positive) or below the share of the window's time that has passed: 41 % used
// when 35 % of the week has passed is 6. None without a known length and reset moment, with a
// reset moment in the past or further ahead than the window lasts, in the first 5 % of the
// window (the figure is noise there), or for a percent that is not a number.
std::optional<double> pace(const UsageWindow &window, const QDateTime &now);

// When the window reaches 100 % at the rate of its samples in the last hour: a straight line
// fitted to the samples of this window instance (same reset moment, within a minute) taken no
// later than `now`, at least three of them spanning ten minutes or more. None when the line is
// flat or falls, when the window is already at or above 100 %, or without a reset moment (the
// samples of successive windows could not be told apart). Never earlier than `now`.
std::optional<QDateTime> projectedFull(
    const UsageWindow &window, const QList<UsageSample> &samples, const QDateTime &now);

// "On pace", "12 % ahead of pace", "8 % behind pace".
QString paceText(double pace);

// "At this pace: 100 % by Thu 14:20", or "… after the reset" when it comes later than that.
QString projectionText(
    const UsageWindow &window, const QDateTime &full, const DatePhrases::Locale &where = {});

// Whether a projection lands before the window resets.
bool fillsBeforeReset(const UsageWindow &window, const QDateTime &full);

// The desktop warning: "At this pace the current session reaches its limit at 14:20" (the
// weekday too when it is more than half a day away).
QString warningText(const UsageWindow &window, const QDateTime &full, const QDateTime &now,
    const DatePhrases::Locale &where = {});

// What a window block's chart is read as: "Weekly · all models: 41 %, 6 % ahead of pace".
QString chartDescription(const UsageWindow &window, const QDateTime &now);

} // namespace UsagePace
