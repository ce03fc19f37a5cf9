/*
 * Runs the hook installer and turns its optional error into an outcome: an error text is passed on
 * unchanged, and no error becomes a translated sentence naming the settings file.
 */
#include "hooks/hookcommands.h"

#include "hooks/hookinstaller.h"

#include <QCoreApplication>

namespace HookCommands {

Outcome install(const ClaudePaths &paths, quint16 port)
{
    if (const auto error = HookInstaller(paths, port).install())
        return {false, *error};
    return {true,
        QCoreApplication::translate("HookCommands", "Installed the Tolvane status hooks in %1.")
            .arg(paths.settingsFile())};
}

Outcome remove(const ClaudePaths &paths)
{
    const HookInstaller installer(paths);
    // Asked before uninstalling; afterwards the hooks are gone and the two success messages could
    // not be told apart.
    const bool hadHooks = installer.hasOwnHooks();
    if (const auto error = installer.uninstall())
        return {false, *error};
    const char *done = hadHooks
        ? QT_TRANSLATE_NOOP("HookCommands", "Removed the Tolvane status hooks from %1.")
        : QT_TRANSLATE_NOOP(
            "HookCommands", "There are no Tolvane status hooks in %1, so nothing needed removing.");
    return {true, QCoreApplication::translate("HookCommands", done).arg(paths.settingsFile())};
}

} // namespace HookCommands
