#pragma once

#include <QtGlobal>

#include <optional>

namespace ProcessProbe {

// Whether a process with this id exists (signal 0). A process of another user counts as
// existing. Ids of 0 and below name process groups, not processes, and are never alive.
bool isAlive(qint64 pid);

// Whether the process with this id is the one that started at `startTime` (clock ticks after
// boot, as startTime() gives): after a crash or a reboot another process may have the same
// id. Without a start time to compare, or where the kernel does not tell it, this is isAlive.
bool isAlive(qint64 pid, const std::optional<quint64> &startTime);

// When the process started, in clock ticks after boot (field 22 of /proc/PID/stat); none when
// there is no such process or its file cannot be read.
std::optional<quint64> startTime(qint64 pid);

} // namespace ProcessProbe
