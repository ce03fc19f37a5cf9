/*
 * Probes a process id with signal 0, and compares start times from /proc to tell whether it still
 * names the same process.
 */
#include "platform/processprobe.h"

#include "platform/processtree.h"

#include <cerrno>
#include <climits>
#include <signal.h>

namespace ProcessProbe {

bool isAlive(qint64 pid)
{
    // Checked before the cast to pid_t, where 4294967297 would narrow to 1 and probe another
    // process.
    if (pid <= 0 || pid > INT_MAX)
        return false;
    if (::kill(pid_t(pid), 0) == 0)
        return true;
    // EPERM means the process exists but may not be signalled.
    return errno == EPERM;
}

std::optional<quint64> startTime(qint64 pid)
{
    if (pid <= 0 || pid > INT_MAX)
        return std::nullopt;
    const std::optional<ProcessTree::Stat> stat
        = ProcessTree::stat(QStringLiteral("/proc"), qint32(pid));
    return stat ? std::optional(stat->startTime) : std::nullopt;
}

bool isAlive(qint64 pid, const std::optional<quint64> &expectedStart)
{
    if (!isAlive(pid))
        return false;
    if (!expectedStart)
        return true;
    // A /proc hidden from us (hidepid) leaves the signal's answer standing.
    const std::optional<quint64> actual = startTime(pid);
    return !actual || *actual == *expectedStart;
}

} // namespace ProcessProbe
