#include "claude/claudepaths.h"
#include "hooks/hookcommands.h"
#include "platform/displayprobe.h"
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
                      "Without a display (no X11 or Wayland session) Tolvane runs headless.\n";

enum class Mode { tray, headless };

// Prints the outcome on standard output, as the panel would show it, and gives the exit status.
int report(const HookCommands::Outcome &outcome)
{
    std::fputs((outcome.message + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
    return outcome.ok ? 0 : 1;
}

int runApp(QCoreApplication &app, Mode mode)
{
    UnixSignals unixSignals;
    QObject::connect(
        &unixSignals, &UnixSignals::terminationRequested, &app, &QCoreApplication::quit);
    Store store;
    if (mode == Mode::headless) {
        HeadlessRunner runner(&store);
        return app.exec();
    }
    TrayApp tray(&store);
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
    return runApp(app, mode);
}
