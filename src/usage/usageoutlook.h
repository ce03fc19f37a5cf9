#pragma once

#include "model/usagereport.h"
#include "model/usagesample.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// What the app tells about one usage window beyond its percent: how the current window went,
// whether it runs ahead of the clock, and when it fills at the rate of the last hour.
struct WindowOutlook
{
    UsageWindow window;
    // The current window instance's samples, oldest first.
    QList<UsageSample> samples;
    // When the window began, where its length is known.
    std::optional<QDateTime> startsAt;
    std::optional<double> pace;
    std::optional<QDateTime> projectedFull;

    bool fillsBeforeReset() const;
    bool operator==(const WindowOutlook &) const = default;
};

// The samples of a window's current instance.
using SamplesOf = std::function<QList<UsageSample>(const UsageWindow &window)>;

// The outlook of every window of `report`, in its order.
QList<WindowOutlook> usageOutlook(
    const UsageReport &report, const SamplesOf &samplesOf, const QDateTime &now);

// The outlook of another Claude account's windows, under its label.
struct AccountOutlook
{
    QString label;
    QList<WindowOutlook> outlook;
};

// The outlook as GET /usage-history answers it (see docs/usage.md): the default account's
// windows, and the other accounts' under "accounts"; none when a number or a date cannot be
// written.
std::optional<QByteArray> encodeUsageHistory(const QList<WindowOutlook> &outlook,
    const QDateTime &generatedAt, const QList<AccountOutlook> &others = {});

// Tells which windows have just come to head for their limit before they reset, so each window
// instance is announced once: above half used, with the projection before the reset.
class PaceWatcher
{
public:
    // Percent a window must be above before its projection is worth a warning.
    static constexpr double kWarnAbove = 50;

    QList<WindowOutlook> update(const QList<WindowOutlook> &outlook);

private:
    // The reset moment of the instance last announced, by window id.
    QHash<QString, QDateTime> m_announced;
};
