#pragma once

#include <QDateTime>

#include <optional>

// One window's utilisation at one fetch.
struct UsageSample
{
    // When the fetch was made (the report's fetchedAt, to the whole second: what is stored).
    QDateTime at;
    // As the service gave it; always finite.
    double percent = 0;
    // The window's reset moment at that fetch, when the service gave one: the samples of one
    // window instance share it.
    std::optional<QDateTime> resetsAt;

    bool operator==(const UsageSample &) const = default;
};
