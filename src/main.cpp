#include "claude/claudepaths.h"
#include "hooks/hookcommands.h"
#include "platform/displayprobe.h"
#include "platform/singleinstance.h"
#include "platform/translations.h"
#include "platform/unixsignals.h"
#include "server/runningcopy.h"
#include "remote/computercommands.h"
#include "store/store.h"
#include "ui/headlessrunner.h"
#include "ui/trayapp.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace {

QString usage()
{
    //: Keep the command, the option names and "N" as they are.
    return QCoreApplication::translate("main",
        "Usage: tolvane [--headless] [--port N]\n"
        "       tolvane --install-hooks | --remove-hooks [--port N]\n"
        "       tolvane --add-computer ADDRESS | --remove-computer NAME\n"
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
        "  --add-computer ADDRESS\n"
        "                   follow another computer's Tolvane at HOST:PORT: asks\n"
        "                   for the code it shows (or reads it from standard\n"
        "                   input), checks it once and exits\n"
        "  --remove-computer NAME\n"
        "                   stop following that computer (its name or address)\n"
        "  --port N         listen on port N instead of the \"port\" preference\n"
        "                   (47823 unless set); the hooks post to the same port\n"
        "  --version        print the version and exit\n"
        "  --help           print this text and exit\n"
        "\n"
        "Without a display (no X11 or Wayland session) Tolvane runs headless.\n"
        "A second start shows the running Tolvane's panel and exits.\n");
}

enum class Mode { tray, headless, installHooks, removeHooks, addComputer, removeComputer };

// What the command line asks for. `early` is an answer that ends the run before anything starts;
// it waits for the application object, without which no translation is installed.
struct CommandLine
{
    enum class Early { none, version, help, badPort, missingArgument, unknownOption };

    Mode mode = Mode::headless;
    StoreEnvironment env;
    Early early = Early::none;
    QString unknownOption;
    // The computer --add-computer or --remove-computer names.
    QString computer;
};

void write(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

void say(std::FILE *stream, const QString &line)
{
    write(stream, line + QLatin1Char('\n'));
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
        say(stdout,
            QCoreApplication::translate("main", "Tolvane is already running; showing its panel."));
        return 0;
    case SingleInstance::Claim::ownerSilent:
        say(stderr,
            QCoreApplication::translate(
                "main", "tolvane: another Tolvane owns %1 but does not answer.")
                .arg(SingleInstance::serviceName));
        return 1;
    case SingleInstance::Claim::owner:
    case SingleInstance::Claim::noBus:
        break;
    }
    // The bus is not the last word: a copy that lost its name when the bus restarted, or one
    // started without a bus, still holds its port.
    if (const std::optional<quint16> running = RunningCopy::find(Store::configuredPort(env))) {
        say(stdout,
            QCoreApplication::translate("main", "Tolvane is already running on port %1.")
                .arg(*running));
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
                QCoreApplication::translate("main",
                    "Another start asked for the panel; this Tolvane runs without a desktop."));
        });
        return app.exec();
    }
    TrayApp tray(&store);
    QObject::connect(&instance, &SingleInstance::showPanelRequested, &tray, &TrayApp::showPanel);
    return app.exec();
}

// The other computer's code: typed without echo on a terminal, else the first line of standard
// input (a script), so that it never appears on a command line.
QString readCode(const QString &address)
{
    const bool terminal = ::isatty(STDIN_FILENO) != 0;
    termios saved {};
    if (terminal) {
        write(stderr,
            QCoreApplication::translate("main", "Pairing code shown by Tolvane on %1: ")
                .arg(address));
        if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios quiet = saved;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        }
    }
    std::string line;
    std::getline(std::cin, line);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        write(stderr, QStringLiteral("\n"));
    }
    return QString::fromLocal8Bit(line.c_str()).trimmed();
}

int computerCommand(const CommandLine &commandLine)
{
    const QString configHome = commandLine.env.dirs.configHome;
    const ComputerCommands::Outcome outcome = commandLine.mode == Mode::addComputer
        ? ComputerCommands::add(configHome, commandLine.computer, readCode(commandLine.computer))
        : ComputerCommands::remove(configHome, commandLine.computer);
    say(outcome.ok ? stdout : stderr, outcome.message);
    return outcome.ok ? 0 : 1;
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

CommandLine parse(int argc, char **argv)
{
    CommandLine commandLine;
    commandLine.mode = DisplayProbe::hasDisplay() ? Mode::tray : Mode::headless;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--headless") == 0) {
            if (commandLine.mode == Mode::tray)
                commandLine.mode = Mode::headless;
        } else if (std::strcmp(arg, "--install-hooks") == 0) {
            commandLine.mode = Mode::installHooks;
        } else if (std::strcmp(arg, "--remove-hooks") == 0) {
            commandLine.mode = Mode::removeHooks;
        } else if (std::strcmp(arg, "--add-computer") == 0
            || std::strcmp(arg, "--remove-computer") == 0) {
            commandLine.mode = arg[2] == 'a' ? Mode::addComputer : Mode::removeComputer;
            if (i + 1 >= argc) {
                commandLine.early = CommandLine::Early::missingArgument;
                commandLine.unknownOption = QString::fromLocal8Bit(arg);
                return commandLine;
            }
            commandLine.computer = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(arg, "--port") == 0) {
            commandLine.env.port = i + 1 < argc ? portArgument(argv[++i]) : std::nullopt;
            if (!commandLine.env.port) {
                commandLine.early = CommandLine::Early::badPort;
                return commandLine;
            }
        } else if (std::strcmp(arg, "--version") == 0) {
            commandLine.early = CommandLine::Early::version;
            return commandLine;
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            commandLine.early = CommandLine::Early::help;
            return commandLine;
        } else {
            commandLine.early = CommandLine::Early::unknownOption;
            commandLine.unknownOption = QString::fromLocal8Bit(arg);
            return commandLine;
        }
    }
    return commandLine;
}

// Answers a command line that ends the run at once; the exit status.
int answerEarly(const CommandLine &commandLine)
{
    switch (commandLine.early) {
    case CommandLine::Early::version:
        std::printf("tolvane %s\n", TOLVANE_VERSION);
        return 0;
    case CommandLine::Early::help:
        write(stdout, usage());
        return 0;
    case CommandLine::Early::badPort:
        say(stderr,
            QCoreApplication::translate(
                "main", "tolvane: --port needs a port number from 1 to 65535"));
        break;
    case CommandLine::Early::missingArgument:
        say(stderr,
            QCoreApplication::translate("main", "tolvane: %1 needs a computer's address or name")
                .arg(commandLine.unknownOption));
        break;
    case CommandLine::Early::unknownOption:
        say(stderr,
            QCoreApplication::translate("main", "tolvane: unknown option %1")
                .arg(commandLine.unknownOption));
        break;
    case CommandLine::Early::none:
        return 0;
    }
    write(stderr, QLatin1Char('\n') + usage());
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    const CommandLine commandLine = parse(argc, argv);
    if (commandLine.mode == Mode::tray && commandLine.early == CommandLine::Early::none) {
        QApplication app(argc, argv);
        Translations::install();
        QApplication::setQuitOnLastWindowClosed(false);
        // Wayland compositors take the window's icon and name from the installed desktop entry.
        QGuiApplication::setDesktopFileName(QStringLiteral("tolvane"));
        return runApp(app, commandLine.mode, commandLine.env);
    }

    QCoreApplication app(argc, argv);
    Translations::install();
    if (commandLine.early != CommandLine::Early::none)
        return answerEarly(commandLine);
    switch (commandLine.mode) {
    case Mode::installHooks: {
        const quint16 port
            = commandLine.env.port ? *commandLine.env.port : hookPort(commandLine.env);
        return report(HookCommands::install(ClaudePaths(commandLine.env.dirs), port));
    }
    case Mode::removeHooks:
        return report(HookCommands::remove(ClaudePaths(commandLine.env.dirs)));
    case Mode::addComputer:
    case Mode::removeComputer:
        return computerCommand(commandLine);
    case Mode::headless:
    case Mode::tray:
        break;
    }
    return runApp(app, Mode::headless, commandLine.env);
}
