#include "hooks/hookcommands.h"

#include "hooks/hookinstaller.h"

namespace HookCommands {

Outcome install(const ClaudePaths &paths, quint16 port)
{
    if (const auto error = HookInstaller(paths, port).install())
        return {false, *error};
    return {true,
        QStringLiteral("Installed the Tolvane status hooks in %1.").arg(paths.settingsFile())};
}

Outcome remove(const ClaudePaths &paths)
{
    const HookInstaller installer(paths);
    const bool hadHooks = installer.hasOwnHooks();
    if (const auto error = installer.uninstall())
        return {false, *error};
    return {true,
        hadHooks
            ? QStringLiteral("Removed the Tolvane status hooks from %1.").arg(paths.settingsFile())
            : QStringLiteral("There are no Tolvane status hooks in %1, so nothing needed removing.")
                  .arg(paths.settingsFile())};
}

} // namespace HookCommands
