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

// The service may move a window's reset moment by a second between fetches: reset moments this
// close belong to the same window instance.
constexpr qint64 kSameInstanceMs = 60'000;

// Whether two reset moments (none counting as one kind) are those of one window instance.
inline bool sameWindowInstance(const std::optional<QDateTime> &a, const std::optional<QDateTime> &b)
{
    if (!a || !b)
        return !a && !b;
    return qAbs(a->msecsTo(*b)) <= kSameInstanceMs;
}
