#pragma once

#include "model/usagewindow.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The subscription usage as last fetched; also what is kept across restarts.
struct UsageReport
{
    QList<UsageWindow> windows;
    std::optional<QString> plan;
    QDateTime fetchedAt;
    std::optional<QString> error;
    std::optional<QString> signInProblem;
    std::optional<QDateTime> loginExpiresAt;

    bool operator==(const UsageReport &) const = default;
};
