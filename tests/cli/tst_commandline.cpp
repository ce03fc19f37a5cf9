/*
 * Checks how the program's arguments become one CommandLine: an action, the options that go with
 * it, and a problem when the words do not fit. The first two tests read tables whose words leave
 * out the program name, which the test puts in front before calling parse. Where a row expects a
 * problem, the action and options are not compared, since the test returns first. The last test
 * ties the help text to the parser, so a change to an option's spelling has to be made in both.
 */
#include "cli/commandline.h"

#include <QTest>

using Action = CommandLine::Action;
using Problem = CommandLine::Problem;

// Test data columns store their values through Qt's meta types, so both enums are declared before
// the class uses them as columns.
Q_DECLARE_METATYPE(CommandLine::Action)
Q_DECLARE_METATYPE(CommandLine::Problem)

class TestCommandLine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<Action>("action");
        QTest::addColumn<bool>("headless");
        // Zero is free to mean none because parse refuses it as a port, as the "port zero" row
        // shows.
        QTest::addColumn<int>("port"); // 0: none
        QTest::addColumn<QString>("computer");
        QTest::addColumn<Problem>("problem");
        QTest::addColumn<QString>("problemOption");

        // Lets a row be written with plain C strings. The values must be streamed in the order in
        // which the columns were added above, or a row would not fit its types.
        const auto row = [](const char *name, std::initializer_list<const char *> words,
                             Action action, bool headless, int port, const char *computer,
                             Problem problem, const char *option) {
            QStringList args;
            for (const char *word : words)
                args.append(QString::fromUtf8(word));
            QTest::newRow(name) << args << action << headless << port << QString::fromUtf8(computer)
                                << problem << QString::fromUtf8(option);
        };
        // Fills the computer and option columns where a row has nothing to say there. It is a
        // string, unlike Problem::none, which stands between the two.
        const char *const none = "";
        row("nothing", {}, Action::run, false, 0, none, Problem::none, none);
        row("headless", {"--headless"}, Action::run, true, 0, none, Problem::none, none);
        // The word is read as one long option. Read as a run of short ones it would begin with -h,
        // which asks for help.
        row("one dash is the long option", {"-headless"}, Action::run, true, 0, none, Problem::none,
            none);
        row("port apart", {"--headless", "--port", "47900"}, Action::run, true, 47900, none,
            Problem::none, none);
        row("port joined", {"--port=47900"}, Action::run, false, 47900, none, Problem::none, none);
        // A bad port leaves problemOption empty, while a missing value names its option, as two
        // rows below.
        row("port zero", {"--port", "0"}, Action::run, false, 0, none, Problem::badPort, none);
        row("port words", {"--port", "http"}, Action::run, false, 0, none, Problem::badPort, none);
        row("port missing", {"--headless", "--port"}, Action::run, false, 0, none,
            Problem::missingValue, "--port");
        row("install", {"--install-hooks", "--port", "47824"}, Action::installHooks, false, 47824,
            none, Problem::none, none);
        row("remove", {"--remove-hooks"}, Action::removeHooks, false, 0, none, Problem::none, none);
        // The address is kept as one text: its 47823 does not end up in port, which stays unset.
        row("add", {"--add-computer", "buildbox:47823"}, Action::addComputer, false, 0,
            "buildbox:47823", Problem::none, none);
        row("remove computer", {"--remove-computer", "cloud vm"}, Action::removeComputer, false, 0,
            "cloud vm", Problem::none, none);
        row("devices", {"--devices"}, Action::listDevices, false, 0, none, Problem::none, none);
        // The device has no column. The test compares it with "Pixel 8" for this action, so
        // another row that forgets a device without a problem would need the same name.
        row("forget a device", {"--forget-device", "Pixel 8"}, Action::forgetDevice, false, 0, none,
            Problem::none, none);
        row("add without address", {"--add-computer"}, Action::run, false, 0, none,
            Problem::missingValue, "--add-computer");
        // The first action stays, and the second is the one reported.
        row("two actions", {"--install-hooks", "--remove-hooks"}, Action::installHooks, false, 0,
            none, Problem::twoActions, "--remove-hooks");
        row("unknown", {"--frobnicate"}, Action::run, false, 0, none, Problem::unknownOption,
            "--frobnicate");
        // Only the part before the equals sign is reported, without the value.
        row("unknown with a value", {"--frobnicate=1"}, Action::run, false, 0, none,
            Problem::unknownOption, "--frobnicate");
        // A word that no option takes is reported in the same way as an unknown option.
        row("stray word", {"--headless", "now"}, Action::run, false, 0, none,
            Problem::unknownOption, "now");
        // Asking for help clears the way: the unknown option before it is not reported, so help
        // can be had from a line that is otherwise wrong.
        row("help wins", {"--frobnicate", "--help"}, Action::help, false, 0, none, Problem::none,
            none);
        row("short help", {"-h"}, Action::help, false, 0, none, Problem::none, none);
        // Headless is expected false although --headless was given: with --version the other
        // options do not show in the result.
        row("version", {"--headless", "--version"}, Action::version, false, 0, none, Problem::none,
            none);
    }

    void parse()
    {
        QFETCH(QStringList, args);
        QFETCH(Action, action);
        QFETCH(bool, headless);
        QFETCH(int, port);
        QFETCH(QString, computer);
        QFETCH(Problem, problem);
        QFETCH(QString, problemOption);

        args.prepend(QStringLiteral("tolvane"));
        const CommandLine read = CommandLine::parse(args);
        QCOMPARE(read.problem, problem);
        // Only the problem, its option and its text are checked here, so the other columns of such
        // a row say nothing about parse. "port missing" has headless false in its row despite the
        // --headless among its words.
        if (problem != Problem::none) {
            QCOMPARE(read.problemOption, problemOption);
            QVERIFY(read.problemText().startsWith(QLatin1String("tolvane: ")));
            return;
        }
        QVERIFY(read.problemText().isEmpty());
        QCOMPARE(read.action, action);
        QCOMPARE(read.headless, headless);
        // The port is optional, so none becomes 0 to match the column. The cast is there because
        // QCOMPARE wants the same type on both sides.
        QCOMPARE(int(read.port.value_or(0)), port);
        QCOMPARE(read.computer, computer);
        if (action == Action::forgetDevice)
            QCOMPARE(read.device, QStringLiteral("Pixel 8"));
    }

    // --go takes the session after it, or none; --follow only goes with --status.
    void sessionsFromTheRunningCopy_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<Action>("action");
        QTest::addColumn<QString>("session");
        QTest::addColumn<bool>("follow");
        QTest::addColumn<Problem>("problem");
        const auto row = [](const char *name, const QStringList &args, Action action,
                             const char *session, bool follow, Problem problem) {
            QTest::newRow(name) << args << action << QString::fromUtf8(session) << follow
                                << problem;
        };
        const QString go = QStringLiteral("--go");
        const QString status = QStringLiteral("--status");
        const QString follow = QStringLiteral("--follow");
        row("go to the longest waiting", {go}, Action::go, "", false, Problem::none);
        row("go to one", {go, QStringLiteral("4b1d-77")}, Action::go, "4b1d-77", false,
            Problem::none);
        // The session may come before --go, so a loose word can be judged only once all the words
        // are read. Without --go the same word is a problem, as a row below shows.
        row("the session first", {QStringLiteral("4b1d-77"), go}, Action::go, "4b1d-77", false,
            Problem::none);
        row("two sessions", {go, QStringLiteral("a"), QStringLiteral("b")}, Action::go, "a", false,
            Problem::unknownOption);
        row("a session without --go", {QStringLiteral("4b1d-77")}, Action::run, "", false,
            Problem::unknownOption);
        row("status", {status}, Action::status, "", false, Problem::none);
        row("status, following", {status, follow}, Action::status, "", true, Problem::none);
        row("following alone", {follow}, Action::run, "", true, Problem::followAlone);
        // --follow needs --status itself; another action such as --go does not do.
        row("following a go", {go, follow}, Action::go, "", true, Problem::followAlone);
        row("go and status", {go, status}, Action::go, "", false, Problem::twoActions);
    }

    void sessionsFromTheRunningCopy()
    {
        QFETCH(QStringList, args);
        QFETCH(Problem, problem);
        const CommandLine read = CommandLine::parse(QStringList {QStringLiteral("tolvane")} + args);
        QCOMPARE(read.problem, problem);
        if (problem != Problem::none) {
            QVERIFY(read.problemText().startsWith(QLatin1String("tolvane: ")));
            return;
        }
        // QTEST compares with the current row's column of that name, so these three need no
        // QFETCH.
        QTEST(read.action, "action");
        QTEST(read.session, "session");
        QTEST(read.follow, "follow");
    }

    // The help lists every option the parser knows, and only those.
    void helpNamesEveryOption()
    {
        const QString help = CommandLine::helpText();
        // Each entry must appear in the help exactly as written, placeholder included. --follow
        // could not stand in this list, because parsed alone it gives Problem::followAlone.
        for (const char *option :
            {"--headless", "--install-hooks", "--remove-hooks", "--add-computer ADDRESS",
                "--remove-computer NAME", "--devices", "--forget-device NAME", "--go [SESSION-ID]",
                "--status", "--port N", "--version", "--help"}) {
            QVERIFY2(help.contains(QLatin1String(option)), option);
            // Splitting parts the option from its placeholder, which is then replaced by a real
            // value: "--port N" is parsed as "--port 47900". The value has to be a number in the
            // range of ports, and the options that take an address or a name accept it too.
            QStringList words = QString::fromLatin1(option).split(QLatin1Char(' '));
            // A value every option takes; a session --go may take.
            if (words.size() == 2)
                words[1] = words[1].startsWith(QLatin1Char('[')) ? QStringLiteral("4b1d-77")
                                                                 : QStringLiteral("47900");
            const CommandLine read
                = CommandLine::parse(QStringList {QStringLiteral("tolvane")} + words);
            QVERIFY2(read.problem == Problem::none, option);
        }
        // The newline is not counted, so a line of exactly 80 characters still passes.
        for (const QString &line : help.split(QLatin1Char('\n')))
            QVERIFY2(line.size() <= 80, qPrintable(line));
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
