#pragma once

#include "model/snapshot.h"

// What another computer sends is outside input: whatever it holds, it is shown as it is meant
// and costs no more than a snapshot of our own.
namespace RemoteSnapshot {

// The most sessions kept of another computer: as many as a snapshot of ours ever lists.
inline constexpr qsizetype maxSessions = 60;

// `snapshot` with every text on one line (control characters and line breaks as spaces,
// direction overrides and isolates removed) and cut to what a row can show, and at most
// maxSessions sessions.
Snapshot cleaned(Snapshot snapshot);

} // namespace RemoteSnapshot
