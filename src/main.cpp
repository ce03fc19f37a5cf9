#include "cli/commandline.h"
#include "cli/commands.h"
#include "platform/displayprobe.h"
#include "platform/singleinstance.h"
#include "platform/translations.h"
#include "platform/unixsignals.h"
#include "store/store.h"
#include "ui/headlessrunner.h"
#include "ui/trayapp.h"

#include <QApplication>
#include <QCoreApplication>

namespace {

QStringList argumentsOf(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

// Runs Tolvane until it is asked to stop; the exit status.
int run(QCoreApplication &app, bool desktop, const StoreEnvironment &env)
{
    // Before the store exists, so a second copy never binds the port or touches the settings.
    SingleInstance instance;
    if (const std::optional<int> handedOver = Commands::handOver(instance, env))
        return *handedOver;

    UnixSignals unixSignals;
    QObject::connect(
        &unixSignals, &UnixSignals::terminationRequested, &app, &QCoreApplication::quit);
    Store store(env);
    if (!desktop) {
        HeadlessRunner runner(&store);
        QObject::connect(&instance, &SingleInstance::showPanelRequested, &runner,
            &HeadlessRunner::sayPanelAskedFor);
        return app.exec();
    }
    TrayApp tray(&store);
    QObject::connect(&instance, &SingleInstance::showPanelRequested, &tray, &TrayApp::showPanel);
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    const CommandLine commandLine = CommandLine::parse(argumentsOf(argc, argv));
    StoreEnvironment env;
    env.port = commandLine.port;

    // A QApplication aborts without a display, so which one to make is decided first.
    const bool desktop = commandLine.action == CommandLine::Action::run
        && commandLine.problem == CommandLine::Problem::none && !commandLine.headless
        && DisplayProbe::hasDisplay();
    if (desktop) {
        QApplication app(argc, argv);
        Translations::install();
        QApplication::setQuitOnLastWindowClosed(false);
        // Wayland compositors take the window's icon and name from the installed desktop entry.
        QGuiApplication::setDesktopFileName(QStringLiteral("tolvane"));
        return run(app, true, env);
    }

    QCoreApplication app(argc, argv);
    Translations::install();
    if (const std::optional<int> answered = Commands::answer(commandLine, env))
        return *answered;
    return run(app, false, env);
}
