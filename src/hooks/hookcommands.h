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

Outcome install(const ClaudePaths &paths);
Outcome remove(const ClaudePaths &paths);

} // namespace HookCommands
