/*
 * Checks how PlaceFinder works out where a session's process runs: its terminal and window, tmux
 * pane, kitty or WezTerm controls, or SSH login. Most tests lay out a process tree with FakeProc,
 * point a finder at its root and ask about one process. The finder climbs from parent to parent,
 * matches the names of the ancestors with the variables the session carries, and gives either a
 * SessionPlace or a sentence saying why not. The tables vary a name, a variable or an owner and
 * compare the place field by field. The last two tests ask about real processes with a default
 * finder, and one of them hands the place on to SessionGoer.
 */
#include "fakeproc.h"
#include "processstate.h"

#include "places/placefinder.h"
#include "places/sessiongoer.h"
#include "platform/processprobe.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <unistd.h>

using Process = FakeProc::Process;

namespace {

// A desktop's environment without tmux on its PATH: what the tree alone tells.
QProcessEnvironment withoutTools()
{
    // Starts empty instead of copying the test's own environment, so a tmux on the machine running
    // the tests cannot be found and change the results.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/nonexistent"));
    return env;
}

// For tests that expect a place. A refusal does not end the test here: its sentence is printed and
// an empty place returned, so the output explains why a later comparison differs. The start time
// may be left out where reuse of the id is not the point.
SessionPlace placeOrFail(PlaceFinder &finder, qint32 pid, std::optional<quint64> start = {})
{
    const std::variant<SessionPlace, QString> found = finder.find(pid, start);
    if (const QString *why = std::get_if<QString>(&found)) {
        qWarning("refused: %s", qPrintable(*why));
        return {};
    }
    return std::get<SessionPlace>(found);
}

} // namespace

// The finder over trees the test lays out: which ancestor tells what, and what is never
// believed.
class TestPlaceFinder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void terminal_data()
    {
        // A FakeProc::Process is filled here with the process id, name, parent id, start time,
        // owner, a field left empty throughout, and the environment. An empty owner stands for the
        // user running the test.
        QTest::addColumn<QList<Process>>("tree");
        QTest::addColumn<QString>("terminal");
        QTest::addColumn<std::optional<quint32>>("window");
        // The terminal's id comes first, then the other ancestors from the nearest up. In the
        // GNOME row the climb from 100 meets 90, 80 and 70, and as 80 is the terminal the list is
        // 80, 90, 70. Without a known terminal it is plain climbing order. The session's own id is
        // not in it.
        QTest::addColumn<QList<qint32>>("pids");
        QTest::addColumn<QString>("description");

        // Returns an optional so that a row can tell an empty environment, env({}), from an
        // environment file that does not exist, std::nullopt.
        const auto env = [](std::initializer_list<const char *> entries) {
            QStringList list;
            for (const char *entry : entries)
                list.append(QString::fromUtf8(entry));
            return std::optional(list);
        };
        // Any uid but the test's own will do. In the row that uses it, xterm at 90 is left out of
        // the ids and its WINDOWID=55 is ignored, yet the climb goes on past it and lists 80.
        const uint other = ::getuid() + 1;

        // The session and its shell carry the same WINDOWID, set by the xterm above them, while
        // the xterm's own environment is empty. The window is therefore learnt from below the
        // terminal.
        QTest::newRow("xterm with its window")
            << QList<Process> {{100, QStringLiteral("claude"), 90, 5, {}, {},
                                   env({"WINDOWID=4194318"})},
                   {90, QStringLiteral("bash"), 80, 4, {}, {}, env({"WINDOWID=4194318"})},
                   {80, QStringLiteral("xterm"), 1, 3, {}, {}, env({})}}
            << QStringLiteral("xterm") << std::optional<quint32>(4194318) << QList<qint32> {80, 90}
            << QStringLiteral("In xterm — webshop");
        // The kernel keeps 15 bytes of a name: gnome-terminal-server reads as gnome-terminal-.
        QTest::newRow("GNOME Terminal by its cut name")
            << QList<Process> {{100, QStringLiteral("claude"), 90, 5, {}, {}, env({})},
                   {90, QStringLiteral("bash"), 80, 4, {}, {}, env({})},
                   {80, QStringLiteral("gnome-terminal-"), 70, 3, {}, {}, env({})},
                   {70, QStringLiteral("systemd"), 1, 2, {}, {}, env({})}}
            << QStringLiteral("GNOME Terminal") << std::optional<quint32>()
            << QList<qint32> {80, 90, 70} << QStringLiteral("In GNOME Terminal — webshop");
        // What the emulator itself was started with names the terminal it was started from.
        QTest::newRow("the emulator's own WINDOWID is not its window")
            << QList<Process> {{100, QStringLiteral("claude"), 90, 5, {}, {}, env({})},
                   {90, QStringLiteral("konsole"), 80, 4, {}, {}, env({"WINDOWID=777"})},
                   {80, QStringLiteral("bash"), 1, 3, {}, {}, env({"WINDOWID=777"})}}
            << QStringLiteral("Konsole") << std::optional<quint32>() << QList<qint32> {90, 80}
            << QStringLiteral("In Konsole — webshop");
        // The name newterm is not recognised, so the terminal stays empty, but the session's own
        // WINDOWID still counts and the description falls back to a plain terminal window.
        QTest::newRow("an unknown terminal's window")
            << QList<Process> {{100, QStringLiteral("claude"), 90, 5, {}, {}, env({"WINDOWID=12"})},
                   {90, QStringLiteral("newterm"), 1, 4, {}, {}, env({})}}
            << QString() << std::optional<quint32>(12) << QList<qint32> {90}
            << QStringLiteral("In a terminal window — webshop");
        // The id has to be a plain decimal number, so 0x12 is dropped. That costs just the window:
        // the terminal is still named.
        QTest::newRow("a window id that is no number")
            << QList<Process> {{100, QStringLiteral("claude"), 90, 5, {}, {},
                                   env({"WINDOWID=0x12"})},
                   {90, QStringLiteral("xterm"), 1, 4, {}, {}, env({})}}
            << QStringLiteral("xterm") << std::optional<quint32>() << QList<qint32> {90}
            << QStringLiteral("In xterm — webshop");
        // Another user's process is neither read nor taken for the terminal.
        QTest::newRow("another user's ancestor")
            << QList<Process> {{100, QStringLiteral("claude"), 90, 5, {}, {}, env({})},
                   {90, QStringLiteral("xterm"), 80, 4, other, {}, env({"WINDOWID=55"})},
                   {80, QStringLiteral("bash"), 1, 3, {}, {}, env({})}}
            << QString() << std::optional<quint32>() << QList<qint32> {80}
            << QStringLiteral("Without a terminal — webshop");
        // A missing environment file counts as one without variables. Neither the session nor its
        // shell has one here, and the climb must still reach alacritty at 80.
        QTest::newRow("an ancestor without an environment file")
            << QList<Process> {{100, QStringLiteral("claude"), 90, 5, {}, {}, std::nullopt},
                   {90, QStringLiteral("bash"), 80, 4, {}, {}, std::nullopt},
                   {80, QStringLiteral("alacritty"), 1, 3, {}, {}, env({})}}
            << QStringLiteral("Alacritty") << std::optional<quint32>() << QList<qint32> {80, 90}
            << QStringLiteral("In Alacritty — webshop");
        // Linux writes the name in parentheses in a process's stat file, so this one reads (my )
        // (shell). A reader that stopped at the first closing parenthesis would misread the parent
        // after it and never get to foot at 80.
        QTest::newRow("odd names in the chain")
            << QList<Process> {{100, QStringLiteral("claude"), 90, 5, {}, {}, env({})},
                   {90, QStringLiteral("my ) (shell"), 80, 4, {}, {}, env({})},
                   {80, QStringLiteral("foot"), 1, 3, {}, {}, env({})}}
            << QStringLiteral("foot") << std::optional<quint32>() << QList<qint32> {80, 90}
            << QStringLiteral("In foot — webshop");
        // An ancestor that is no terminal is still listed, here 90. Process 1 is the parent at the
        // top of each tree but is not laid out, and no row expects it in the list.
        QTest::newRow("nothing at all")
            << QList<Process> {{100, QStringLiteral("claude"), 90, 5, {}, {}, env({})},
                   {90, QStringLiteral("systemd"), 1, 4, {}, {}, env({})}}
            << QString() << std::optional<quint32>() << QList<qint32> {90}
            << QStringLiteral("Without a terminal — webshop");
    }

    void terminal()
    {
        QFETCH(QList<Process>, tree);
        QFETCH(QString, terminal);
        QFETCH(std::optional<quint32>, window);
        QFETCH(QList<qint32>, pids);
        QFETCH(QString, description);
        FakeProc proc;
        for (const Process &process : tree)
            QVERIFY(proc.add(process));
        PlaceFinder finder(proc.root(), withoutTools());
        // The start time 5 matches the one each row gives process 100, so the check for a reused
        // id passes.
        const SessionPlace place = placeOrFail(finder, 100, 5);
        QCOMPARE(place.terminal, terminal);
        // An absent window must be std::nullopt; a zero would not compare equal to it.
        QCOMPARE(place.x11Window, window);
        QCOMPARE(place.terminalPids, pids);
        // No row sets TMUX, so a pane here would have been made up.
        QCOMPARE(place.tmux, std::nullopt);
        QCOMPARE(place.describe(QStringLiteral("webshop")), description);
    }

    void remoteControls_data()
    {
        // The emulator is the name given to process 80 in remoteControls(); env goes to the
        // session and its shell.
        QTest::addColumn<QString>("emulator");
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<std::optional<QString>>("kittyWindow");
        QTest::addColumn<QString>("kittyListenOn");
        QTest::addColumn<std::optional<QString>>("weztermPane");
        QTest::addColumn<QString>("weztermSocket");

        // The window id and the socket are believed because the terminal found among the ancestors
        // is kitty itself.
        QTest::newRow("kitty") << QStringLiteral("kitty")
                               << QStringList {QStringLiteral("KITTY_WINDOW_ID=7"),
                                      QStringLiteral("KITTY_LISTEN_ON=unix:/run/user/1000/kitty-1")}
                               << std::optional<QString>(QStringLiteral("7"))
                               << QStringLiteral("unix:/run/user/1000/kitty-1")
                               << std::optional<QString>() << QString();
        // An address that is not a unix: socket is dropped, which leaves the listening field
        // empty, while the window id 7 is kept.
        QTest::newRow("kitty listening elsewhere")
            << QStringLiteral("kitty")
            << QStringList {QStringLiteral("KITTY_WINDOW_ID=7"),
                   QStringLiteral("KITTY_LISTEN_ON=tcp:example.org:9000")}
            << std::optional<QString>(QStringLiteral("7")) << QString() << std::optional<QString>()
            << QString();
        // Variables are inherited: an xterm started from a kitty window passes them on to its
        // shells. The terminal here is xterm, so neither value describes it and both must stay
        // empty.
        QTest::newRow("kitty's variables under another terminal")
            << QStringLiteral("xterm")
            << QStringList {QStringLiteral("KITTY_WINDOW_ID=7"),
                   QStringLiteral("KITTY_LISTEN_ON=unix:/tmp/kitty")}
            << std::optional<QString>() << QString() << std::optional<QString>() << QString();
        // The value starts with a number but goes on with what reads like command options, so it
        // is refused whole rather than cut to 7. The socket goes with it, though its address would
        // pass by itself.
        QTest::newRow("a kitty window id that is no number")
            << QStringLiteral("kitty")
            << QStringList {QStringLiteral("KITTY_WINDOW_ID=7 --match all"),
                   QStringLiteral("KITTY_LISTEN_ON=unix:/tmp/kitty")}
            << std::optional<QString>() << QString() << std::optional<QString>() << QString();
        // The ancestor's process name is wezterm-gui, not the name of the variables' prefix.
        QTest::newRow("WezTerm")
            << QStringLiteral("wezterm-gui")
            << QStringList {QStringLiteral("WEZTERM_PANE=3"),
                   QStringLiteral("WEZTERM_UNIX_SOCKET=/run/user/1000/wezterm/gui-sock-80")}
            << std::optional<QString>() << QString() << std::optional<QString>(QStringLiteral("3"))
            << QStringLiteral("/run/user/1000/wezterm/gui-sock-80");
        // The socket must be an absolute path, so sock is dropped. Unlike a bad kitty window id,
        // this leaves the other value standing: pane 3 is kept.
        QTest::newRow("WezTerm with a relative socket")
            << QStringLiteral("wezterm-gui")
            << QStringList {QStringLiteral("WEZTERM_PANE=3"),
                   QStringLiteral("WEZTERM_UNIX_SOCKET=sock")}
            << std::optional<QString>() << QString() << std::optional<QString>(QStringLiteral("3"))
            << QString();
    }

    void remoteControls()
    {
        QFETCH(QString, emulator);
        QFETCH(QStringList, env);
        QFETCH(std::optional<QString>, kittyWindow);
        QFETCH(QString, kittyListenOn);
        QFETCH(std::optional<QString>, weztermPane);
        QFETCH(QString, weztermSocket);
        FakeProc proc;
        QVERIFY(proc.add({100, QStringLiteral("claude"), 90, 5, {}, {}, env}));
        QVERIFY(proc.add({90, QStringLiteral("zsh"), 80, 4, {}, {}, env}));
        // The emulator's own environment is empty, so the expected values can come from nowhere
        // but the session or its shell below it.
        QVERIFY(proc.add({80, emulator, 1, 3, {}, {}, QStringList()}));
        PlaceFinder finder(proc.root(), withoutTools());
        const SessionPlace place = placeOrFail(finder, 100);
        QCOMPARE(place.kittyWindow, kittyWindow);
        QCOMPARE(place.kittyListenOn, kittyListenOn);
        QCOMPARE(place.weztermPane, weztermPane);
        QCOMPARE(place.weztermSocket, weztermSocket);
    }

    void ssh_data()
    {
        // The login process sits at 80 and the server at 70. Both names vary, since the variable
        // counts only when a login is really among the ancestors.
        QTest::addColumn<QString>("loginName");
        QTest::addColumn<QString>("serverName");
        QTest::addColumn<QString>("variable");
        QTest::addColumn<std::optional<QString>>("client");
        QTest::newRow("SSH_CONNECTION")
            << QStringLiteral("sshd") << QStringLiteral("sshd")
            << QStringLiteral("SSH_CONNECTION=192.168.1.5 50514 192.168.1.20 22")
            << std::optional<QString>(QStringLiteral("192.168.1.5"));
        // SSH_CLIENT has three fields but also begins with the client's address, here an IPv6 one.
        // The login process has another name, sshd-session, which has to be recognised as well.
        QTest::newRow("SSH_CLIENT, newer sshd")
            << QStringLiteral("sshd-session") << QStringLiteral("sshd")
            << QStringLiteral("SSH_CLIENT=fe80::1 50514 22")
            << std::optional<QString>(QStringLiteral("fe80::1"));
        // A variable inherited from a login elsewhere (a terminal started over X forwarding
        // long ago) is no login of this session's.
        QTest::newRow("no login among the ancestors")
            << QStringLiteral("bash") << QStringLiteral("systemd")
            << QStringLiteral("SSH_CONNECTION=192.168.1.5 50514 192.168.1.20 22")
            << std::optional<QString>();
        // There is a login among the ancestors, but the first field is no IP address, so no client
        // may be reported.
        QTest::newRow("not an address")
            << QStringLiteral("sshd") << QStringLiteral("sshd")
            << QStringLiteral("SSH_CONNECTION=$(reboot) 1 2 3") << std::optional<QString>();
    }

    void ssh()
    {
        QFETCH(QString, loginName);
        QFETCH(QString, serverName);
        QFETCH(QString, variable);
        QFETCH(std::optional<QString>, client);
        FakeProc proc;
        QVERIFY(proc.add({100, QStringLiteral("claude"), 90, 5, {}, {}, QStringList {variable}}));
        QVERIFY(proc.add({90, QStringLiteral("bash"), 80, 4, {}, {}, QStringList {variable}}));
        // The login process belongs to the test's user, so it can be read; the server above it
        // belongs to another uid, and the login must be recognised all the same.
        QVERIFY(proc.add({80, loginName, 70, 3, {}, {}, QStringList()}));
        // The listening server is root's.
        QVERIFY(proc.add({70, serverName, 1, 2, ::getuid() + 1, {}, QStringList()}));
        PlaceFinder finder(proc.root(), withoutTools());
        const SessionPlace place = placeOrFail(finder, 100);
        QCOMPARE(place.sshClient, client);
        // The rows without a client end with the comparison above; there is no address to put in
        // the sentence.
        if (client)
            QCOMPARE(place.describe(QStringLiteral("webshop")),
                QStringLiteral("In an SSH login from %1 — webshop").arg(*client));
    }

    // Without tmux to ask, the environment's pane stands, with no session to name.
    void tmuxFromTheEnvironmentAlone()
    {
        FakeProc proc;
        // TMUX holds the socket path, the server's process id and the session's number, separated
        // by commas. The path may contain commas too, so the last two fields must be taken off
        // from the end: what remains of this value is /tmp/tmux-1000/my,odd socket.
        const QStringList env {QStringLiteral("TMUX=/tmp/tmux-1000/my,odd socket,4242,0"),
            QStringLiteral("TMUX_PANE=%12"), QStringLiteral("WINDOWID=99")};
        QVERIFY(proc.add({100, QStringLiteral("claude"), 90, 5, {}, {}, env}));
        QVERIFY(proc.add({90, QStringLiteral("bash"), 80, 4, {}, {}, env}));
        QVERIFY(proc.add({80, QStringLiteral("tmux: server"), 1, 3, {}, {}, QStringList()}));
        PlaceFinder finder(proc.root(), withoutTools());
        const SessionPlace place = placeOrFail(finder, 100);
        // Ends the test before the lines below dereference an empty optional.
        QVERIFY(place.tmux);
        QCOMPARE(place.tmux->socket, QStringLiteral("/tmp/tmux-1000/my,odd socket"));
        QCOMPARE(place.tmux->pane, QStringLiteral("%12"));
        // The environment does not tell which client shows the pane; that takes an answer from
        // tmux, which withoutTools() keeps out of reach.
        QCOMPARE(place.tmux->client, QString());
        // The pane's WINDOWID is the terminal the server was started from, not one showing it.
        QCOMPARE(place.x11Window, std::nullopt);
        QCOMPARE(place.tmuxTarget(), QStringLiteral("%12"));
        QCOMPARE(
            place.describe(QStringLiteral("webshop")), QStringLiteral("In tmux %12 — webshop"));
    }

    void refusals_data()
    {
        QTest::addColumn<qint32>("pid");
        QTest::addColumn<std::optional<quint64>>("start");
        QTest::addColumn<QString>("sentence");
        // The tree in refusals() has processes 100 and 200 and no 300. Both were started at 5,
        // which the start times in these rows either match or miss on purpose.
        QTest::newRow("gone") << qint32(300) << std::optional<quint64>(5)
                              << QStringLiteral("The session's process (300) has ended.");
        // An id below zero gets the same sentence as a process that has ended, even with no start
        // time to compare.
        QTest::newRow("not a process id")
            << qint32(-1) << std::optional<quint64>()
            << QStringLiteral("The session's process (-1) has ended.");
        // Process 100 exists but started at 5, not 6, so it cannot be the one the record meant.
        // The sentence differs from that of a process that is simply gone.
        QTest::newRow("id reused") << qint32(100) << std::optional<quint64>(6)
                                   << QStringLiteral("The session's process (100) has ended; its "
                                                     "number now belongs to another program.");
        // The start time matches here, so the owner alone is the reason for the refusal.
        QTest::newRow("another user's")
            << qint32(200) << std::optional<quint64>(5)
            << QStringLiteral(
                   "Process 200 belongs to another user; Tolvane does not look into it.");
    }

    void refusals()
    {
        QFETCH(qint32, pid);
        QFETCH(std::optional<quint64>, start);
        QFETCH(QString, sentence);
        FakeProc proc;
        QVERIFY(proc.add({100, QStringLiteral("claude"), 1, 5, {}, {}, QStringList()}));
        QVERIFY(proc.add({200, QStringLiteral("claude"), 1, 5, ::getuid() + 1, {}, QStringList()}));
        PlaceFinder finder(proc.root(), withoutTools());
        const std::variant<SessionPlace, QString> found = finder.find(pid, start);
        // Must come before std::get, which would throw if the finder had returned a place.
        QVERIFY(std::holds_alternative<QString>(found));
        QCOMPARE(std::get<QString>(found), sentence);
    }

    // A chain longer than any real one, and one that loops (only a fake tree can), both end.
    void walkIsBounded_data()
    {
        QTest::addColumn<bool>("loop");
        QTest::newRow("deep") << false;
        QTest::newRow("loop") << true;
    }

    void walkIsBounded()
    {
        QFETCH(bool, loop);
        FakeProc proc;
        // The deep chain runs from 1000 to 1999, and the loop from 1000 to 1004.
        const qint32 depth = loop ? 5 : 1000;
        for (qint32 i = 0; i < depth; ++i) {
            // Each process has the next number as its parent, except that the last one in the loop
            // points back to 1000. In the deep chain the last, 1999, has 2000 as its parent, which
            // is the xterm added below. In the loop nothing leads to the xterm at 1005.
            const qint32 parent = loop && i == depth - 1 ? 1000 : 1001 + i;
            QVERIFY(proc.add({1000 + i, QStringLiteral("sh"), parent, 5, {}, {}, QStringList()}));
        }
        // At the top of the deep chain, past the bound, a terminal that must not be reached.
        QVERIFY(proc.add({1000 + depth, QStringLiteral("xterm"), 1, 5, {}, {}, QStringList()}));
        PlaceFinder finder(proc.root(), withoutTools());
        const SessionPlace place = placeOrFail(finder, 1000);
        QCOMPARE(place.terminal, QString());
        // Every ancestor once, up to the bound.
        QList<qint32> expected;
        // The bound counts the process asked about as well, so i starts at 1 and stays below it.
        // The loop gives 1001 to 1004, without 1000 coming round again. The deep case needs
        // maxAncestors to be at most 1000, or the climb would reach the xterm.
        for (qint32 i = 1; i < qMin(depth, qint32(PlaceFinder::maxAncestors)); ++i)
            expected.append(1000 + i);
        QCOMPARE(place.terminalPids, expected);
    }

    // A second question about the same process reads nothing: its files may be gone.
    void keptPerProcess()
    {
        FakeProc proc;
        QVERIFY(proc.add({100, QStringLiteral("claude"), 90, 5, {}, {},
            QStringList {QStringLiteral("WINDOWID=8")}}));
        QVERIFY(proc.add({90, QStringLiteral("xterm"), 1, 4, {}, {}, QStringList()}));
        PlaceFinder finder(proc.root(), withoutTools());
        const SessionPlace first = placeOrFail(finder, 100, 5);
        QCOMPARE(first.terminal, QStringLiteral("xterm"));
        // With the parent gone and the environment emptied, a fresh look could find neither xterm
        // nor window 8. The equal place below must therefore come from what the finder kept.
        QVERIFY(proc.remove(90));
        QVERIFY(proc.write(100, QStringLiteral("environ"), QByteArray()));
        QCOMPARE(placeOrFail(finder, 100, 5), first);
        // The same id with another start is another process, found afresh.
        QVERIFY(proc.add({100, QStringLiteral("claude"), 1, 9, {}, {}, QStringList()}));
        // Had the finder kept its places by id alone, this would give back the xterm of the
        // earlier process; the start time has to be part of the key.
        const SessionPlace other = placeOrFail(finder, 100, 9);
        QCOMPARE(other.terminal, QString());
    }

    // A real process that no terminal started (a service's, say): where it runs is said, and
    // nothing can be brought forward.
    void realProcessWithoutTerminal()
    {
        QTemporaryDir dir;
        const QString pidFile = dir.filePath(QStringLiteral("pid"));
        // Its parent shell leaves at once, so the first process (or a subreaper) adopts it,
        // with nothing of this test's environment.
        QProcessEnvironment clean;
        clean.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        QProcess starter;
        starter.setProcessEnvironment(clean);
        // The shell puts sleep in the background, writes its process id to the file and exits,
        // which leaves sleep without its parent.
        starter.start(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("sleep 600 & echo $! > '%1'").arg(pidFile)});
        // Once the shell has ended, the id is in the file and sleep has been handed to its new
        // parent, so both can be relied on below.
        QVERIFY(starter.waitForFinished(10000));
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const qint32 pid = file.readAll().trimmed().toInt();
        // Text that is not a number becomes 0, and kill() with 0 signals the caller's whole
        // process group. The check has to come before the guard below is set up.
        QVERIFY(pid > 0);
        // Ends the sleep on each way out of the test, including the early returns inside QVERIFY
        // and QSKIP; otherwise it would linger for up to 600 seconds.
        const auto end = qScopeGuard([pid] { ::kill(pid, SIGKILL); });
        // Without arguments the finder reads the machine's real process tree instead of a laid out
        // one.
        PlaceFinder finder;
        const std::variant<SessionPlace, QString> found
            = finder.find(pid, ProcessProbe::startTime(pid));
        QVERIFY(std::holds_alternative<SessionPlace>(found));
        const SessionPlace place = std::get<SessionPlace>(found);
        // Adopted by process 1, the sleep has no ancestors to list. Any id here means that some
        // other process took it in, and that one could well belong to a terminal.
        if (!place.terminalPids.isEmpty())
            QSKIP("A subreaper of this machine adopted the process; its ancestors are not ours to "
                  "vouch for.");
        QCOMPARE(place, SessionPlace());
        QCOMPARE(place.describe(QStringLiteral("webshop")),
            QStringLiteral("Without a terminal — webshop"));

        // Given the bare environment too, so nothing from the desktop running the tests can help
        // it to bring a window forward.
        SessionGoer goer(clean);
        std::optional<SessionGoer::Outcome> outcome;
        goer.go(place, QStringLiteral("webshop"), this,
            [&outcome](SessionGoer::Outcome o) { outcome = o; });
        // The outcome comes through a callback that may run later, so the event loop has to turn
        // until it is set.
        QTRY_VERIFY(outcome.has_value());
        QVERIFY(!outcome->broughtForward);
        // When there is nowhere to go, the user is told the same sentence that describe() gives.
        QCOMPARE(outcome->text, QStringLiteral("Without a terminal — webshop"));
    }

    // A real process whose id a record names with another start time: the record's process
    // has gone and another program got its number.
    void realReusedId()
    {
        Sleeper other;
        QVERIFY(other.isRunning());
        const std::optional<quint64> start = ProcessProbe::startTime(other.processId());
        QVERIFY(start);
        PlaceFinder finder;
        // A start time off by just one is enough to make it another process.
        const std::variant<SessionPlace, QString> found
            = finder.find(qint32(other.processId()), *start + 1);
        QVERIFY(std::holds_alternative<QString>(found));
        QCOMPARE(std::get<QString>(found),
            QStringLiteral("The session's process (%1) has ended; its number now belongs to "
                           "another program.")
                .arg(other.processId()));
        // Asking the same finder again with the true start time succeeds, so the refusal was not
        // remembered against the id.
        QVERIFY(
            std::holds_alternative<SessionPlace>(finder.find(qint32(other.processId()), *start)));
    }
};

// Needs no display: the tests read process data and never open a window of their own.
QTEST_GUILESS_MAIN(TestPlaceFinder)
#include "tst_placefinder.moc"
