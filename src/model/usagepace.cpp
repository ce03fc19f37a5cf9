#include "model/usagepace.h"

#include "model/clock.h"
#include "model/servedtext.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace UsagePace {

namespace {

constexpr qint64 kHour = 60 * 60;
constexpr qint64 kDay = 24 * kHour;
// Pace is noise until this share of the window has passed.
constexpr double kQuietShare = 0.05;

// Whole points; a figure out of all proportion (1e308 from the service) is not a number to
// round into an integer.
QString percentNumber(double value)
{
    return QString::number(std::llround(std::clamp(value, -1e6, 1e6)));
}

} // namespace

std::optional<qint64> windowLength(const QString &id)
{
    if (id == QLatin1String("five_hour"))
        return 5 * kHour;
    // Every weekly window, one model's included, is seven days long, whatever the model.
    if (id == QLatin1String("seven_day") || id.startsWith(QLatin1String("seven_day_")))
        return 7 * kDay;
    return std::nullopt;
}

std::optional<QDateTime> windowStart(const UsageWindow &window)
{
    const std::optional<qint64> length = windowLength(window.id);
    if (!length || !window.resetsAt || !window.resetsAt->isValid())
        return std::nullopt;
    return window.resetsAt->addSecs(-*length);
}

std::optional<double> pace(const UsageWindow &window, const QDateTime &now)
{
    const std::optional<qint64> length = windowLength(window.id);
    if (!length || !window.resetsAt || !window.resetsAt->isValid() || !now.isValid()
        || !std::isfinite(window.percent))
        return std::nullopt;
    const double toReset = Time::secondsBetween(now, *window.resetsAt);
    // A reset already past, or further away than the window lasts, belongs to no window that
    // is running now.
    if (toReset < 0 || toReset > double(*length))
        return std::nullopt;
    const double elapsed = (double(*length) - toReset) / double(*length);
    if (elapsed < kQuietShare)
        return std::nullopt;
    return window.percent - 100 * elapsed;
}

std::optional<QDateTime> projectedFull(
    const UsageWindow &window, const QList<UsageSample> &samples, const QDateTime &now)
{
    if (!window.resetsAt || !window.resetsAt->isValid() || !now.isValid()
        || !std::isfinite(window.percent) || window.percent >= 100)
        return std::nullopt;

    // Seconds before now against percent, for the samples of this instance in the last hour.
    // A sample later than now (the clock went back) is left out.
    QList<std::pair<double, double>> points;
    for (const UsageSample &sample : samples) {
        if (!sample.resetsAt || !sample.at.isValid() || !std::isfinite(sample.percent))
            continue;
        if (!sameWindowInstance(sample.resetsAt, window.resetsAt))
            continue;
        const double age = Time::secondsBetween(sample.at, now);
        if (age < 0 || age > double(kProjectionWindowSecs))
            continue;
        points.append({-age, sample.percent});
    }
    if (points.size() < kProjectionMinSamples)
        return std::nullopt;
    double earliest = 0;
    double latest = -double(kProjectionWindowSecs) - 1;
    double meanX = 0;
    double meanY = 0;
    for (const auto &[x, y] : points) {
        earliest = std::min(earliest, x);
        latest = std::max(latest, x);
        meanX += x;
        meanY += y;
    }
    // Whole milliseconds: ten minutes exactly counts.
    if (std::llround((latest - earliest) * 1000) < kProjectionMinSpanSecs * 1000)
        return std::nullopt;
    meanX /= double(points.size());
    meanY /= double(points.size());
    double covariance = 0;
    double variance = 0;
    for (const auto &[x, y] : points) {
        covariance += (x - meanX) * (y - meanY);
        variance += (x - meanX) * (x - meanX);
    }
    const double slope = covariance / variance; // percent per second
    if (!std::isfinite(slope) || slope <= 0)
        return std::nullopt;
    // The line at now (x = 0), then forward to 100.
    const double atNow = meanY - slope * meanX;
    const double secondsToFull = std::max(0.0, (100 - atNow) / slope);
    // Further than any window lasts, the instant is only "after the reset".
    const double latestUseful = Time::secondsBetween(now, *window.resetsAt) + double(7 * kDay);
    return Time::addSeconds(now, std::min(secondsToFull, std::max(0.0, latestUseful)));
}

bool fillsBeforeReset(const UsageWindow &window, const QDateTime &full)
{
    return window.resetsAt && full < *window.resetsAt;
}

QString paceText(double pace)
{
    if (std::abs(pace) <= kOnPaceWithin)
        return QCoreApplication::translate("UsagePace", "On pace");
    if (pace > 0)
        //: %1 is a whole number of percentage points.
        return QCoreApplication::translate("UsagePace", "%1 % ahead of pace")
            .arg(percentNumber(pace));
    //: %1 is a whole number of percentage points.
    return QCoreApplication::translate("UsagePace", "%1 % behind pace").arg(percentNumber(-pace));
}

QString projectionText(
    const UsageWindow &window, const QDateTime &full, const DatePhrases::Locale &where)
{
    if (!fillsBeforeReset(window, full))
        return QCoreApplication::translate("UsagePace", "At this pace: 100 % after the reset");
    //: %1 is the weekday and time of day.
    return QCoreApplication::translate("UsagePace", "At this pace: 100 % by %1")
        .arg(DatePhrases::absoluteTime(full, where));
}

QString warningText(const UsageWindow &window, const QDateTime &full, const QDateTime &now,
    const DatePhrases::Locale &where)
{
    const QString when = now.secsTo(full) > 12 * kHour ? DatePhrases::absoluteTime(full, where)
                                                       : DatePhrases::clockTime(full, where);
    if (window.id == QLatin1String("five_hour"))
        //: %1 is a time of day, with the weekday when it is not today.
        return QCoreApplication::translate(
            "UsagePace", "At this pace the current session reaches its limit at %1")
            .arg(when);
    if (window.id == QLatin1String("seven_day"))
        return QCoreApplication::translate(
            "UsagePace", "At this pace the weekly limit for all models is reached at %1")
            .arg(when);
    //: %1 is the window's name ("Weekly · Opus"), %2 a time of day, with the weekday.
    return QCoreApplication::translate("UsagePace", "At this pace %1 reaches its limit at %2")
        .arg(translatedServedText(window.label), when);
}

QString chartDescription(const UsageWindow &window, const QDateTime &now)
{
    const QString percent = std::isfinite(window.percent)
        ? QCoreApplication::translate("UsagePace", "%1 %").arg(percentNumber(window.percent))
        : QStringLiteral("–");
    //: %1 is the window's name, %2 its percent ("41 %").
    QString text = QCoreApplication::translate("UsagePace", "%1: %2")
                       .arg(translatedServedText(window.label), percent);
    if (const std::optional<double> p = pace(window, now))
        text += QStringLiteral(", ") + paceText(*p);
    return text;
}

} // namespace UsagePace
