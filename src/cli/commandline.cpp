/*
 * Turns the program's arguments into a CommandLine value, and makes the texts for its errors and
 * for --help. One option table feeds both the parser and the help text, while parse() looks the
 * options up by their long names. Parsing carries nothing out: it records the action, its values
 * and the first problem it meets. problemText() later words that problem, so whoever uses the
 * result has to look at the problem before the action.
 */
#include "cli/commandline.h"

#include "model/outsidetext.h"
#include "net/portnumber.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <array>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("CommandLine", text);
}

struct OptionRow
{
    // The first name is the long one that parse() asks for; renaming it here means changing the
    // literal there too.
    QStringList names;
    // The value's name in the help text; empty for a switch.
    const char *value;
    // Kept untranslated: QT_TRANSLATE_NOOP only marks the text for translators, and helpText()
    // translates it when the help is built.
    const char *description;
    // A word that may follow the option, as the help text shows it.
    const char *after = "";
};

// Every option Tolvane knows, in the order --help lists them.
const std::array<OptionRow, 13> &optionRows()
{
    // Translators keep the option names, "ADDRESS", "NAME", "N" and the file names as they are.
    static const std::array<OptionRow, 13> rows {{
        {{QStringLiteral("headless")}, "",
            QT_TRANSLATE_NOOP("CommandLine",
                "run without the tray: print the pairing code and the server status on standard "
                "output; stop with Ctrl+C")},
        {{QStringLiteral("install-hooks")}, "",
            QT_TRANSLATE_NOOP("CommandLine",
                "add the status hooks to ~/.claude/settings.json (the previous file is kept "
                "beside it as a backup), print the result and exit")},
        {{QStringLiteral("remove-hooks")}, "",
            QT_TRANSLATE_NOOP("CommandLine",
                "take the status hooks out of that file, print the result and exit")},
        {{QStringLiteral("add-computer")}, "ADDRESS",
            QT_TRANSLATE_NOOP("CommandLine",
                "follow another computer's Tolvane at HOST:PORT: asks for the code it shows (or "
                "reads it from standard input), checks it once and exits")},
        {{QStringLiteral("remove-computer")}, "NAME",
            QT_TRANSLATE_NOOP(
                "CommandLine", "stop following that computer (its name or address) and exit")},
        {{QStringLiteral("devices")}, "",
            QT_TRANSLATE_NOOP("CommandLine",
                "list the phones, browsers and computers paired with this Tolvane, and exit")},
        {{QStringLiteral("forget-device")}, "NAME",
            QT_TRANSLATE_NOOP("CommandLine",
                "remove that paired device (its name or id): its next request is refused; exit")},
        {{QStringLiteral("go")}, "",
            QT_TRANSLATE_NOOP("CommandLine",
                "bring forward the terminal, tmux pane or window of the session SESSION-ID (given "
                "after it), or of the one that has waited longest for you; print where it is and "
                "exit"),
            "[SESSION-ID]"},
        {{QStringLiteral("status")}, "",
            QT_TRANSLATE_NOOP("CommandLine",
                "print one line of JSON for a status bar (waybar, i3blocks): text, tooltip, "
                "class, alt; exit")},
        {{QStringLiteral("follow")}, "",
            QT_TRANSLATE_NOOP(
                "CommandLine", "with --status: print a new line at each change, until stopped")},
        {{QStringLiteral("port")}, "N",
            QT_TRANSLATE_NOOP("CommandLine",
                "listen on port N instead of the \"port\" preference (47823 unless set); the "
                "hooks post to the same port")},
        {{QStringLiteral("version")}, "",
            QT_TRANSLATE_NOOP("CommandLine", "print the version and exit")},
        {{QStringLiteral("help"), QStringLiteral("h")}, "",
            QT_TRANSLATE_NOOP("CommandLine", "print this text and exit")},
    }};
    // The row count stands in the return type and in the static's type, and both must match the
    // rows. A count larger than the rows would leave entries with a null value, which parse() and
    // helpText() dereference.
    return rows;
}

// The length of the name decides the dashes: "h" gives "-h", "help" gives "--help".
QString optionName(const QString &name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// `text` broken into lines of at most `width` characters at spaces, each after `indent`.
QString wrapped(const QString &text, int indent, int width)
{
    QString out;
    QString line;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The 1 is the joining space: at width 10, "hello" and "word" share a line (5 + 1 + 4),
        // "hello" and "world" do not. The indent is not counted in the width, and a word longer
        // than the width gets a line of its own, unbroken.
        if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
            out += QString(indent, QLatin1Char(' ')) + line + QLatin1Char('\n');
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    // The loop writes a line only when the next word overflows it, so the last one is still held
    // here. Text without words gives an empty result.
    if (!line.isEmpty())
        out += QString(indent, QLatin1Char(' ')) + line + QLatin1Char('\n');
    return out;
}

// The argument that named `name`, as the user wrote it ("--frobnicate", "-x=1").
QString writtenAs(const QStringList &arguments, const QString &name)
{
    // The parser reports an unknown option without its dashes and value, so each argument after
    // the program's name is stripped the same way to compare. For "--frobnicate=3" the name is
    // "frobnicate" and the answer "--frobnicate": the dashes are kept, the value is not.
    for (const QString &argument : arguments.mid(1)) {
        QString bare = argument;
        while (bare.startsWith(QLatin1Char('-')))
            bare.remove(0, 1);
        if (bare.section(QLatin1Char('='), 0, 0) == name)
            return argument.section(QLatin1Char('='), 0, 0);
    }
    return optionName(name);
}

} // namespace

CommandLine CommandLine::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    // "-headless" is --headless misspelt, never -h -e -a ...
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionRow &row : optionRows()) {
        // A value name makes the parser demand a value for the option. No description is passed,
        // since helpText() lays out the help itself.
        parser.addOption(row.value[0]
                ? QCommandLineOption(row.names, QString(), QString::fromLatin1(row.value))
                : QCommandLineOption(row.names));
    }

    CommandLine commandLine;
    // parse() only reports failure, where process() would print a message and end the program. The
    // options it recognised are recorded even when it fails, which is why help and version can be
    // asked for before the failure is handled.
    const bool parsed = parser.parse(arguments);
    // Asked for help or the version, that is the answer, whatever else the line holds.
    if (parser.isSet(QStringLiteral("help"))) {
        commandLine.action = Action::help;
        return commandLine;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        commandLine.action = Action::version;
        return commandLine;
    }
    if (!parsed) {
        // Unknown options are looked at first, so they are what gets reported when the line has
        // another error as well.
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            commandLine.problem = Problem::unknownOption;
            commandLine.problemOption = writtenAs(arguments, unknown.first());
        } else {
            // The only other failure: an option that takes a value came last, without one.
            commandLine.problem = Problem::missingValue;
            commandLine.problemOption = arguments.value(arguments.size() - 1);
        }
        return commandLine;
    }
    // A session id may follow --go, and nothing else takes a bare word.
    QStringList extra = parser.positionalArguments();
    // Only one word is taken: "--go a b" makes "a" the session and leaves "b" to be reported
    // below. Without --go the first bare word is reported.
    if (parser.isSet(QStringLiteral("go")) && !extra.isEmpty())
        commandLine.session = extra.takeFirst();
    if (!extra.isEmpty()) {
        commandLine.problem = Problem::unknownOption;
        commandLine.problemOption = extra.first();
        return commandLine;
    }

    commandLine.headless = parser.isSet(QStringLiteral("headless"));
    if (parser.isSet(QStringLiteral("port"))) {
        // When --port is repeated the parser returns the last value. The port stays unset when the
        // option is absent, so an empty one means a bad number only inside this branch.
        commandLine.port = PortNumber::parse(parser.value(QStringLiteral("port")));
        if (!commandLine.port) {
            commandLine.problem = Problem::badPort;
            return commandLine;
        }
    }
    // These options exclude one another; headless, port and follow only modify a run and are
    // handled apart. The order here, not the order typed, decides which option a clash names:
    // "--status --devices" reports --status.
    const std::array<std::pair<const char *, Action>, 8> actions {{
        {"install-hooks", Action::installHooks},
        {"remove-hooks", Action::removeHooks},
        {"add-computer", Action::addComputer},
        {"remove-computer", Action::removeComputer},
        {"devices", Action::listDevices},
        {"forget-device", Action::forgetDevice},
        {"go", Action::go},
        {"status", Action::status},
    }};
    for (const auto &[name, action] : actions) {
        if (!parser.isSet(QLatin1String(name)))
            continue;
        // Action::run stands for "none chosen yet". Each option is tested once, so repeating the
        // same one is no clash.
        if (commandLine.action != Action::run) {
            commandLine.problem = Problem::twoActions;
            commandLine.problemOption = optionName(QLatin1String(name));
            return commandLine;
        }
        commandLine.action = action;
        // The parser holds the values of these options under their own names; the session of --go
        // was already taken from the bare words.
        if (action == Action::addComputer || action == Action::removeComputer)
            commandLine.computer = parser.value(QLatin1String(name));
        if (action == Action::forgetDevice)
            commandLine.device = parser.value(QLatin1String(name));
    }
    commandLine.follow = parser.isSet(QStringLiteral("follow"));
    // A lone --follow leaves the action at run and is refused here too. The action found so far
    // stays set beside the problem.
    if (commandLine.follow && commandLine.action != Action::status) {
        commandLine.problem = Problem::followAlone;
        commandLine.problemOption = QStringLiteral("--follow");
    }
    return commandLine;
}

QString CommandLine::problemText() const
{
    switch (problem) {
    case Problem::none:
        return {};
    // What the user typed is echoed without what a terminal would act on.
    case Problem::unknownOption:
        return tr("tolvane: unknown option %1").arg(OutsideText::oneLine(problemOption, 200));
    case Problem::missingValue:
        return tr("tolvane: %1 needs a value").arg(OutsideText::oneLine(problemOption, 200));
    case Problem::badPort:
        return tr("tolvane: --port needs a port number from 1 to 65535");
    case Problem::twoActions:
        // This name was built by optionName() from the table in parse(), not typed by the user, so
        // it is not passed through oneLine().
        return tr("tolvane: %1 cannot be combined with the other action given").arg(problemOption);
    case Problem::followAlone:
        return tr("tolvane: --follow goes with --status");
    }
    // The switch has no default, so a compiler can warn when a new problem has no text; this
    // return covers a value outside the listed ones.
    return {};
}

QString CommandLine::helpText()
{
    //: Keep the command, the option names and "ADDRESS", "NAME", "N", "SESSION-ID" as they are.
    QString text = tr("Usage: tolvane [--headless] [--port N]\n"
                      "       tolvane --install-hooks | --remove-hooks [--port N]\n"
                      "       tolvane --add-computer ADDRESS | --remove-computer NAME\n"
                      "       tolvane --devices | --forget-device NAME\n"
                      "       tolvane --go [SESSION-ID] | --status [--follow]\n"
                      "       tolvane --version | --help\n");
    text += QLatin1Char('\n');
    text += wrapped(tr("Tracks the Claude Code sessions on this computer, shows them in the tray "
                       "and serves them to the paired Tolvane tablet app, to phones and browsers "
                       "on the network and to your other computers."),
        0, 72);
    text += QLatin1Char('\n');
    // The column where descriptions start. They wrap at 76 - 19 = 57 characters, so the indented
    // lines end by column 76.
    constexpr int kColumn = 19;
    for (const OptionRow &row : optionRows()) {
        QStringList names;
        for (const QString &name : row.names)
            names.append(optionName(name));
        QString head = QStringLiteral("  ") + names.join(QStringLiteral(", "));
        if (row.value[0])
            head += QLatin1Char(' ') + QString::fromLatin1(row.value);
        if (row.after[0])
            head += QLatin1Char(' ') + QString::fromLatin1(row.after);
        const QString description = wrapped(
            QCoreApplication::translate("CommandLine", row.description), kColumn, 76 - kColumn);
        // At least two spaces must part the option from its text. "  --install-hooks" is 17 long
        // and just fits; "  --add-computer ADDRESS" is 24, so its description starts on the next
        // line. On a shared line, mid() drops the description's first indent, whose place the
        // padded head takes.
        if (head.size() < kColumn - 1)
            text += head.leftJustified(kColumn) + description.mid(kColumn);
        else
            text += head + QLatin1Char('\n') + description;
    }
    text += QLatin1Char('\n');
    text += wrapped(tr("Without a display (no X11 or Wayland session) Tolvane runs headless. A "
                       "second start shows the running Tolvane's panel and exits."),
        0, 72);
    return text;
}
