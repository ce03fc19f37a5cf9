/*
 * Reduces a stat result to comparable numbers, with times as nanosecond counts, and checks their
 * age against a clock reading in the same unit.
 */
#include "platform/fileidentity.h"

#include <sys/stat.h>
#include <time.h>

namespace {

qint64 nanoseconds(const struct timespec &t)
{
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

} // namespace

FileIdentity FileIdentity::of(const struct stat &info)
{
    return {quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
        nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

bool FileIdentity::isSettled(qint64 nowNs, qint64 settleNs) const
{
    // A time ahead of the clock gives a negative age and counts as not settled.
    return nowNs - modifiedNs > settleNs && nowNs - changedNs > settleNs;
}

namespace FileClock {

qint64 nowNs()
{
    struct timespec t;
    ::clock_gettime(CLOCK_REALTIME, &t);
    return nanoseconds(t);
}

} // namespace FileClock
