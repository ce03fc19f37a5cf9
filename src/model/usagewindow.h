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

// A window's percent as people read it: rounded to a whole number, halves away from zero, with
// "%"; "–%" for a number that is not finite or too large to be a real percent.
QString percentText(double percent);
