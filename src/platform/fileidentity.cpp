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

quint64 FileIdentity::digest() const
{
    // Each field stirred in with the finaliser of splitmix64, so that a change in any bit of
    // any field changes about half of the result's bits.
    const auto mix = [](quint64 x) {
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ULL;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebULL;
        return x ^ (x >> 31);
    };
    quint64 h = 0x9e3779b97f4a7c15ULL;
    for (const quint64 field :
        {device, inode, quint64(size), quint64(modifiedNs), quint64(changedNs)})
        h = mix(h ^ mix(field));
    return h == 0 ? 1 : h;
}

namespace FileClock {

qint64 nowNs()
{
    struct timespec t;
    ::clock_gettime(CLOCK_REALTIME, &t);
    return nanoseconds(t);
}

} // namespace FileClock
