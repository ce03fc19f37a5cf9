/*
 * Decides whether a start of the program ends at once, and with which exit status. One function
 * carries out the one-shot action the command line asks for; the other finds out whether a copy
 * already runs, first through the claim on the single instance and then by looking for its port.
 * Both give an exit status when the process should end, and an empty optional when the start
 * should go on. The work itself is done in the command namespaces, whose outcomes are turned here
 * into text on the right stream and a status.
 */
#include "cli/commands.h"

#include "accounts/claudefolders.h"

#include "claude/claudepaths.h"
#include "cli/sessioncommands.h"
#include "cli/terminal.h"
#include "devices/devicecommands.h"
#include "hooks/hookcommands.h"
#include "model/outsidetext.h"
#include "platform/preferences.h"
#include "platform/singleinstance.h"
#include "remote/computercommands.h"
#include "server/runningcopy.h"
#include "store/store.h"

#include <QCoreApplication>

namespace Commands {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Commands", text);
}

// One flag picks both the stream and the status, so a failure's text stays out of standard output
// and comes with status 1.
int report(bool ok, const QString &message)
{
    Terminal::say(ok ? stdout : stderr, message);
    return ok ? 0 : 1;
}

// The port the hooks post to: the one given, else the running copy's, else the one a start
// would listen on.
quint16 hookPort(const StoreEnvironment &env)
{
    if (env.port)
        return *env.port;
    // A running copy need not be on the configured port: if 8000 is configured and the copy is
    // found on 8001, the hooks get 8001; with no copy found they get 8000.
    const quint16 configured = Store::configuredPort(env);
    return RunningCopy::find(configured).value_or(configured);
}

// Does `act` for the settings of every Claude account of this user, each on its own; prints
// what came of each on standard output, as the panel would show it, and gives 0 when all
// succeeded.
int forEachAccount(const StoreEnvironment &env,
    const std::function<HookCommands::Outcome(const ClaudePaths &)> &act)
{
    Preferences preferences(Preferences::standardPath(env.dirs.configHome));
    bool ok = true;
    for (const ClaudeFolder &folder : ClaudeFolders::known(env.dirs, &preferences, env.procRoot)) {
        const HookCommands::Outcome outcome = act(ClaudePaths(env.dirs, folder.path));
        Terminal::say(stdout, outcome.message);
        // The action has already run by this point, so an earlier failure doesn't skip later
        // accounts: if the second of three fails, all three messages are printed and the result is
        // 1. With no folders the result is 0.
        ok = ok && outcome.ok;
    }
    return ok ? 0 : 1;
}

} // namespace

std::optional<int> answer(const CommandLine &commandLine, const StoreEnvironment &env)
{
    // Tested before the action, so that an action read from a faulty command line is not carried
    // out.
    if (commandLine.problem != CommandLine::Problem::none) {
        Terminal::say(stderr, commandLine.problemText());
        Terminal::write(stderr, QLatin1Char('\n') + CommandLine::helpText());
        return 2;
    }
    switch (commandLine.action) {
    case CommandLine::Action::run:
        return std::nullopt;
    case CommandLine::Action::help:
        Terminal::write(stdout, CommandLine::helpText());
        return 0;
    case CommandLine::Action::version:
        Terminal::say(stdout, QStringLiteral("tolvane " TOLVANE_VERSION));
        return 0;
    case CommandLine::Action::installHooks: {
        // Looked up once and captured by value, so every account's hooks are given the same port.
        const quint16 port = hookPort(env);
        return forEachAccount(
            env, [port](const ClaudePaths &paths) { return HookCommands::install(paths, port); });
    }
    case CommandLine::Action::removeHooks:
        return forEachAccount(env, &HookCommands::remove);
    case CommandLine::Action::addComputer: {
        // Only the prompt uses the shortened, one-line form of the name; the add below gets the
        // name as it was given.
        const QString code
            = Terminal::readSecret(tr("Pairing code shown by Tolvane on %1: ")
                                       .arg(OutsideText::oneLine(commandLine.computer, 200)));
        const ComputerCommands::Outcome outcome
            = ComputerCommands::add(env.dirs.configHome, commandLine.computer, code);
        return report(outcome.ok, outcome.message);
    }
    case CommandLine::Action::listDevices: {
        const DeviceCommands::Outcome outcome = DeviceCommands::list(env.dirs.stateHome);
        return report(outcome.ok, outcome.message);
    }
    case CommandLine::Action::forgetDevice: {
        const DeviceCommands::Outcome outcome
            = DeviceCommands::forget(env.dirs.stateHome, commandLine.device);
        return report(outcome.ok, outcome.message);
    }
    // These session commands look for the running copy themselves, so they take the configured
    // port and not the result of a search.
    case CommandLine::Action::go:
        return SessionCommands::go(Store::configuredPort(env), commandLine.session);
    case CommandLine::Action::status:
        if (commandLine.follow)
            SessionCommands::followStatus(Store::configuredPort(env));
        return SessionCommands::status(Store::configuredPort(env));
    case CommandLine::Action::removeComputer: {
        const ComputerCommands::Outcome outcome
            = ComputerCommands::remove(env.dirs.configHome, commandLine.computer);
        return report(outcome.ok, outcome.message);
    }
    }
    return std::nullopt;
}

std::optional<int> handOver(SingleInstance &instance, const StoreEnvironment &env)
{
    switch (instance.claim()) {
    case SingleInstance::Claim::handedOver:
        Terminal::say(stdout, tr("Tolvane is already running; showing its panel."));
        return 0;
    case SingleInstance::Claim::ownerSilent:
        Terminal::say(stderr,
            tr("tolvane: another Tolvane owns %1 but does not answer.")
                .arg(SingleInstance::serviceName));
        return 1;
    // Owning the name and having no bus both lead on to the port check below, since neither proves
    // that no other copy runs.
    case SingleInstance::Claim::owner:
    case SingleInstance::Claim::noBus:
        break;
    }
    // The bus is not the last word: a copy that lost its name when the bus restarted, or one
    // started without a bus, still holds its port.
    if (const std::optional<quint16> running = RunningCopy::find(Store::configuredPort(env))) {
        // Names the port the copy was found on, which may differ from the configured one.
        Terminal::say(stdout, tr("Tolvane is already running on port %1.").arg(*running));
        return 0;
    }
    return std::nullopt;
}

} // namespace Commands
