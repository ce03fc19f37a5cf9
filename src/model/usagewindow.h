#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// One rate-limit window of the Claude subscription.
struct UsageWindow
{
    QString id;
    QString label;
    double percent = 0;
    std::optional<QDateTime> resetsAt;

    bool operator==(const UsageWindow &) const = default;
};
