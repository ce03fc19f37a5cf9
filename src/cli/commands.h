#pragma once

#include "cli/commandline.h"
#include "store/storeenvironment.h"

#include <optional>

class SingleInstance;

// What a start of Tolvane does before it runs: the command line's one-shot actions, and the
// handing over to a copy that already runs.
namespace Commands {

// Answers what ends at once (help, the version, a command line that cannot be followed, the
// hook and computer commands) and gives the exit status: 0 done, 1 failed, 2 a wrong command
// line. None when Tolvane should run.
std::optional<int> answer(const CommandLine &commandLine, const StoreEnvironment &env);

// Before anything binds a port or touches a file: when this user's Tolvane already runs, asks
// it to show its panel (or says where it runs) and gives the exit status; none when this copy
// should run. `instance` then holds the bus name for it.
std::optional<int> handOver(SingleInstance &instance, const StoreEnvironment &env);

} // namespace Commands
