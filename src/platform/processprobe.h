#pragma once

#include <QtGlobal>

namespace ProcessProbe {

// Whether a process with this id exists (signal 0). A process of another user counts as
// existing. Ids of 0 and below name process groups, not processes, and are never alive.
bool isAlive(qint64 pid);

} // namespace ProcessProbe
