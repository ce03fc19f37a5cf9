#include "claude/claudepaths.h"
#include "hooks/hookcommands.h"
#include "platform/displayprobe.h"
#include "platform/singleinstance.h"
#include "platform/unixsignals.h"
#include "store/store.h"
#include "ui/headlessrunner.h"
#include "ui/trayapp.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstring>

namespace {

const char kUsage[] = "Usage: tolvane [--headless]\n"
                      "       tolvane --install-hooks | --remove-hooks\n"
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
                      "  --version        print the version and exit\n"
                      "  --help           print this text and exit\n"
                      "\n"
                      "Without a display (no X11 or Wayland session) Tolvane runs headless.\n"
                      "A second start shows the running Tolvane's panel and exits.\n";

enum class Mode { tray, headless };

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

int runApp(QCoreApplication &app, Mode mode)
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

    UnixSignals unixSignals;
    QObject::connect(
        &unixSignals, &UnixSignals::terminationRequested, &app, &QCoreApplication::quit);
    Store store;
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

} // namespace

int main(int argc, char **argv)
{
    Mode mode = DisplayProbe::hasDisplay() ? Mode::tray : Mode::headless;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--headless") == 0) {
            mode = Mode::headless;
        } else if (std::strcmp(arg, "--install-hooks") == 0) {
            return report(HookCommands::install(ClaudePaths()));
        } else if (std::strcmp(arg, "--remove-hooks") == 0) {
            return report(HookCommands::remove(ClaudePaths()));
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

    if (mode == Mode::headless) {
        QCoreApplication app(argc, argv);
        return runApp(app, mode);
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // Wayland compositors take the window's icon and name from the installed desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("tolvane"));
    return runApp(app, mode);
}
