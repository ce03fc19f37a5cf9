#pragma once

#include <QtGlobal>

namespace ProcessState {

// Whether the process still runs. A zombie does not: it has ended and waits to be reaped, which
// on some machines (a container whose first process reaps nothing) never happens.
bool isRunning(qint64 pid);

} // namespace ProcessState
