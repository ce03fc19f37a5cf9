#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What Tolvane's command line asks for: every option, its help text and how it is read, in one
// place. Read before the application object exists (the desktop mode needs a different one);
// the texts for people are made later, when the user's language is loaded.
struct CommandLine
{
    enum class Action {
        // Run: with the tray when a desktop is reachable and --headless is not given.
        run,
        installHooks,
        removeHooks,
        addComputer,
        removeComputer,
        listDevices,
        forgetDevice,
        // Ask the running copy to bring a session forward, or for the status bar's line.
        go,
        status,
        version,
        help,
    };
    enum class Problem { none, unknownOption, missingValue, badPort, twoActions, followAlone };

    Action action = Action::run;
    bool headless = false;
    std::optional<quint16> port;
    // The address --add-computer names, or the name or address --remove-computer names.
    QString computer;
    // The name or id --forget-device names.
    QString device;
    // The session --go names; empty for the one that has waited longest.
    QString session;
    // --status --follow: a new line at each change.
    bool follow = false;
    Problem problem = Problem::none;
    // The option the problem is about.
    QString problemOption;

    // Reads `arguments` (the program's name first, as QCoreApplication::arguments() has them).
    static CommandLine parse(const QStringList &arguments);

    // What is wrong with the command line, for standard error; empty when nothing is.
    QString problemText() const;
    // The --help text: how to call Tolvane, what it does, every option.
    static QString helpText();
};
