#pragma once

#include <QtGlobal>

#include <optional>

struct stat;

// What tells one state of a file from another without reading it: the same device, inode,
// size, modification time and change time mean the same content, except for a rewrite of the
// same size within one tick of the file system's clock (see isSettled).
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;

    // File times advance by the kernel's coarse clock, a few milliseconds a tick; two seconds
    // also cover file systems that keep only whole seconds.
    static constexpr qint64 defaultSettleNs = 2'000'000'000;

    static FileIdentity of(const struct stat &info);

    // Whether the file was last modified (and its inode changed) more than `settleNs` before
    // `nowNs` (nanoseconds since 1970, real time), so that a later rewrite would show in its
    // times: a file read while its times are more recent must be read again to be sure.
    bool isSettled(qint64 nowNs, qint64 settleNs = defaultSettleNs) const;
    // The identity folded into 64 bits, never 0, for keeping many files in few bytes: two
    // different identities give the same digest once in 2^64, far rarer than a lost write.
    quint64 digest() const;

    bool operator==(const FileIdentity &) const = default;
};

namespace FileClock {

// The real time now, in nanoseconds since 1970, as file times count it.
qint64 nowNs();

} // namespace FileClock
