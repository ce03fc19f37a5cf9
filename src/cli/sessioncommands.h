#pragma once

#include <QString>
#include <QtGlobal>

// What the command line asks of this user's running Tolvane about its sessions: going to one
// (tolvane --go), and the status bar's line (tolvane --status [--follow]).
namespace SessionCommands {

// Asks the Tolvane running on `port` (or a fallback port) to bring `session` forward (empty:
// the one that has waited longest); prints where it went and gives 0, or why not and 1.
int go(quint16 port, const QString &session);
// Prints the status bar's line once: 0, or the line for "not running" and 1.
int status(quint16 port);
// Prints the line, then a new one at each change, as the running copy tells them; while no
// copy runs, the line for "not running", trying again every few seconds. Never returns.
[[noreturn]] void followStatus(quint16 port);

} // namespace SessionCommands
