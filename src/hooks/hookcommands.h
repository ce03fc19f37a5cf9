#pragma once

#include "claude/claudepaths.h"

#include <QString>

// The panel's Install and Remove for machines without a desktop (`--install-hooks`,
// `--remove-hooks`): the same installer, with a sentence saying what happened.
namespace HookCommands {

struct Outcome
{
    bool ok = false;
    QString message;
};

// The hooks post to `port`: the running Tolvane's, or the one it will listen on.
Outcome install(const ClaudePaths &paths, quint16 port);
Outcome remove(const ClaudePaths &paths);

} // namespace HookCommands
