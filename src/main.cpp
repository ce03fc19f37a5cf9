#include "claude/claudepaths.h"
#include "hooks/hookcommands.h"
#include "platform/displayprobe.h"
#include "platform/singleinstance.h"
#include "platform/unixsignals.h"
#include "server/runningcopy.h"
#include "store/store.h"
#include "ui/headlessrunner.h"
#include "ui/trayapp.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstring>

namespace {

const char kUsage[] = "Usage: tolvane [--headless] [--port N]\n"
                      "       tolvane --install-hooks | --remove-hooks [--port N]\n"
                      "       tolvane --version | --help\n"
                      "\n"
                      "Tracks the Claude Code sessions on this computer, shows them in the tray\n"
                      "and serves them to the paired Tolvane tablet app.\n"
                      "\n"
                      "  --headless       run without the tray: print the pairing code and the\n"
                      "                   server status on standard output; stop with Ctrl+C\n"
                      "  --install-hooks  add the status hooks to ~/.claude/settings.json (the\n"
                      "                   previous file is kept beside it as a backup), print\n"
                      "                   the result and exit\n"
                      "  --remove-hooks   take the status hooks out of that file, print the\n"
                      "                   result and exit\n"
                      "  --port N         listen on port N instead of the \"port\" preference\n"
                      "                   (47823 unless set); the hooks post to the same port\n"
                      "  --version        print the version and exit\n"
                      "  --help           print this text and exit\n"
                      "\n"
                      "Without a display (no X11 or Wayland session) Tolvane runs headless.\n"
                      "A second start shows the running Tolvane's panel and exits.\n";

enum class Mode { tray, headless, installHooks, removeHooks };

void say(std::FILE *stream, const QString &line)
{
    std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// Prints the outcome on standard output, as the panel would show it, and gives the exit status.
int report(const HookCommands::Outcome &outcome)
{
    say(stdout, outcome.message);
    return outcome.ok ? 0 : 1;
}

// The port the hooks post to: the running copy's, else the one a start would listen on.
quint16 hookPort(const StoreEnvironment &env)
{
    const quint16 configured = Store::configuredPort(env);
    return RunningCopy::find(configured).value_or(configured);
}

int runApp(QCoreApplication &app, Mode mode, const StoreEnvironment &env)
{
    // Before the store exists, so a second copy never binds the port or touches the settings.
    SingleInstance instance;
    switch (instance.claim()) {
    case SingleInstance::Claim::handedOver:
        say(stdout, QStringLiteral("Tolvane is already running; showing its panel."));
        return 0;
    case SingleInstance::Claim::ownerSilent:
        say(stderr,
            QStringLiteral("tolvane: another Tolvane owns %1 but does not answer.")
                .arg(SingleInstance::serviceName));
        return 1;
    case SingleInstance::Claim::owner:
    case SingleInstance::Claim::noBus:
        break;
    }
    // The bus is not the last word: a copy that lost its name when the bus restarted, or one
    // started without a bus, still holds its port.
    if (const std::optional<quint16> running = RunningCopy::find(Store::configuredPort(env))) {
        say(stdout, QStringLiteral("Tolvane is already running on port %1.").arg(*running));
        return 0;
    }

    UnixSignals unixSignals;
    QObject::connect(
        &unixSignals, &UnixSignals::terminationRequested, &app, &QCoreApplication::quit);
    Store store(env);
    if (mode == Mode::headless) {
        HeadlessRunner runner(&store);
        QObject::connect(&instance, &SingleInstance::showPanelRequested, &runner, [] {
            say(stdout,
                QStringLiteral("Another start asked for the panel; this Tolvane runs without a "
                               "desktop."));
        });
        return app.exec();
    }
    TrayApp tray(&store);
    QObject::connect(&instance, &SingleInstance::showPanelRequested, &tray, &TrayApp::showPanel);
    return app.exec();
}

// A port number as given on the command line: 1 to 65535.
std::optional<quint16> portArgument(const char *text)
{
    bool ok = false;
    const uint port = QByteArray(text).toUInt(&ok);
    if (!ok || port == 0 || port > 0xFFFF)
        return std::nullopt;
    return quint16(port);
}

} // namespace

int main(int argc, char **argv)
{
    Mode mode = DisplayProbe::hasDisplay() ? Mode::tray : Mode::headless;
    StoreEnvironment env;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--headless") == 0) {
            if (mode != Mode::installHooks && mode != Mode::removeHooks)
                mode = Mode::headless;
        } else if (std::strcmp(arg, "--install-hooks") == 0) {
            mode = Mode::installHooks;
        } else if (std::strcmp(arg, "--remove-hooks") == 0) {
            mode = Mode::removeHooks;
        } else if (std::strcmp(arg, "--port") == 0) {
            env.port = i + 1 < argc ? portArgument(argv[++i]) : std::nullopt;
            if (!env.port) {
                std::fprintf(
                    stderr, "tolvane: --port needs a port number from 1 to 65535\n\n%s", kUsage);
                return 2;
            }
        } else if (std::strcmp(arg, "--version") == 0) {
            std::printf("tolvane %s\n", TOLVANE_VERSION);
            return 0;
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "tolvane: unknown option %s\n\n%s", arg, kUsage);
            return 2;
        }
    }

    switch (mode) {
    case Mode::installHooks: {
        const QCoreApplication app(argc, argv);
        const quint16 port = env.port ? *env.port : hookPort(env);
        return report(HookCommands::install(ClaudePaths(env.dirs), port));
    }
    case Mode::removeHooks:
        return report(HookCommands::remove(ClaudePaths(env.dirs)));
    case Mode::headless: {
        QCoreApplication app(argc, argv);
        return runApp(app, mode, env);
    }
    case Mode::tray:
        break;
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // Wayland compositors take the window's icon and name from the installed desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("tolvane"));
    return runApp(app, mode, env);
}
