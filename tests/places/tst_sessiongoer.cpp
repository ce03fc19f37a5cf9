/*
 * Sends a SessionGoer to made-up places through PlaceTesting::goThere and checks what it ran, what
 * it says and whether it claims to have brought a window forward. Command line tools are shell
 * scripts in a temporary folder that is the whole PATH; they record their arguments, which the
 * tests read back afterwards. KWin is a pair of objects exported on a private bus, recording the
 * calls they get. Each test builds its environment from an empty one, so the variables it adds
 * decide which ways of raising a window are open. init() makes a new folder for each row, so
 * records do not carry over.
 */
#include "placetesting.h"
#include "privatebus.h"

#include "places/sessiongoer.h"
#include "platform/kwinscript.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// KWin's script interface as the goer meets it: a loaded script is an object with run().
class FakeKWinScript : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.kwin.Script")
public:
    // Counts the calls, so that a script run twice is noticed as well as one not run at all.
    int runs = 0;
public Q_SLOTS:
    void run() { ++runs; }
};

// Plays the object that loads and unloads scripts, keeping what it was given for the test to
// compare. The class info sets the D-Bus interface name; without it Qt would derive one from the
// class name, and calls to org.kde.kwin.Scripting would not match.
class FakeKWinScripting : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.kwin.Scripting")
public:
    // scriptPath is a pattern with %1 where the script's number goes, since the object's place
    // differs between Plasma versions.
    FakeKWinScripting(QDBusConnection bus, QString scriptPath)
        : m_bus(std::move(bus))
        , m_scriptPath(std::move(scriptPath))
    {
    }

    QString loadedPath;
    // The script's text as it was during loadScript(); the file itself is expected to be gone by
    // the time the test looks.
    QString loadedSource;
    QString loadedPlugin;
    QString unloadedPlugin;
    FakeKWinScript script;

public Q_SLOTS:
    // Answers with the fixed number 7 and exports the script object under it:
    // "/Scripting/Script%1" becomes "/Scripting/Script7", and "/%1" becomes "/7".
    int loadScript(const QString &path, const QString &plugin)
    {
        loadedPath = path;
        loadedPlugin = plugin;
        QFile file(path);
        // Read now, not later, because the caller removes the file. If it cannot be opened,
        // loadedSource stays empty and the comparison in kwin() fails.
        if (file.open(QIODevice::ReadOnly))
            loadedSource = QString::fromUtf8(file.readAll());
        // Has to happen before the number is returned: the caller may call run() at this path as
        // soon as it has the reply.
        m_bus.registerObject(m_scriptPath.arg(7), &script, QDBusConnection::ExportAllSlots);
        return 7;
    }
    // Records the name and agrees to whatever it is; the script object stays exported.
    bool unloadScript(const QString &plugin)
    {
        unloadedPlugin = plugin;
        return true;
    }

private:
    QDBusConnection m_bus;
    QString m_scriptPath;
};

namespace {

// A place whose values are all acceptable. The refusal rows change one field of it, so a refusal
// can be traced to that field.
SessionPlace kittyPlace()
{
    SessionPlace place;
    place.terminal = QStringLiteral("kitty");
    place.kittyWindow = QStringLiteral("7");
    place.kittyListenOn = QStringLiteral("unix:/run/user/1000/kitty-80");
    place.terminalPids = {80, 70};
    return place;
}

// Has no terminalPids, so there is no process by which a window manager could be asked for the
// window.
SessionPlace weztermPlace()
{
    SessionPlace place;
    place.terminal = QStringLiteral("WezTerm");
    place.weztermPane = QStringLiteral("3");
    place.weztermSocket = QStringLiteral("/run/user/1000/wezterm/gui-sock-80");
    return place;
}

} // namespace

// The goer with the tools it may run replaced by scripts on a PATH of the test's own, which
// write down how they were called; KWin on a private bus.
class TestSessionGoer : public QObject
{
    Q_OBJECT
private:
    // Holds the tools in bin/ and their records beside it; replacing it removes both.
    std::unique_ptr<QTemporaryDir> m_dir;

    QString bin() const { return m_dir->filePath(QStringLiteral("bin")); }

    // A tool that writes each argument on a line of NAME.args, its WezTerm socket to NAME.env,
    // and exits with the status that the shell command `status` prints.
    bool writeTool(const QString &name, const QString &status = QStringLiteral("echo 0"))
    {
        QDir().mkpath(bin());
        QFile tool(bin() + QLatin1Char('/') + name);
        const QString record = m_dir->filePath(name);
        // Arguments are appended, so several calls add up in one file, while the socket is
        // overwritten and shows the last call. The status command runs in a substitution: "echo 1"
        // makes the tool exit with 1. Both values go in through one arg() call, so a percent sign
        // in the status would not be taken for a place marker.
        const QByteArray body = QStringLiteral("#!/bin/sh\n"
                                               "printf '%s\\n' \"$@\" >> '%1.args'\n"
                                               "printf '%s' \"$WEZTERM_UNIX_SOCKET\" > '%1.env'\n"
                                               "exit $(%2)\n")
                                    .arg(record, status)
                                    .toUtf8();
        // The file is closed when this returns, before anything runs it; Linux refuses to execute
        // a file that is still open for writing.
        return tool.open(QIODevice::WriteOnly) && tool.write(body) == body.size()
            && tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Empty optional if the tool did not run, which differs from an empty list, the result of a
    // run without arguments. Arguments of successive calls follow each other in one flat list, and
    // empty ones are dropped.
    std::optional<QStringList> argumentsOf(const QString &name) const
    {
        QFile file(m_dir->filePath(name + QStringLiteral(".args")));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    // Starts empty instead of from the system's environment, so no display, compositor socket or
    // session bus of the real desktop is passed on. Tests add the variables they need.
    QProcessEnvironment toolEnvironment() const
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), bin());
        env.insert(QStringLiteral("HOME"), m_dir->path());
        return env;
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void kitty_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<QString>("text");
        // The tool's exit status is the only difference between the rows: 0 turns the text into
        // "Went to", 1 leaves it at "In".
        QTest::newRow("focused") << QStringLiteral("echo 0") << true
                                 << QStringLiteral("Went to kitty — webshop");
        QTest::newRow("refused") << QStringLiteral("echo 1") << false
                                 << QStringLiteral("In kitty — webshop");
    }

    void kitty()
    {
        QFETCH(QString, status);
        QFETCH(bool, forward);
        QFETCH(QString, text);
        QVERIFY(writeTool(QStringLiteral("kitty"), status));
        const SessionGoer::Outcome outcome = PlaceTesting::goThere(kittyPlace(), toolEnvironment());
        // The address and the window number come from kittyPlace(); the number 7 is passed as the
        // match "id:7".
        QCOMPARE(argumentsOf(QStringLiteral("kitty")),
            QStringList({QStringLiteral("@"), QStringLiteral("--to"),
                QStringLiteral("unix:/run/user/1000/kitty-80"), QStringLiteral("focus-window"),
                QStringLiteral("--match"), QStringLiteral("id:7")}));
        QCOMPARE(outcome.broughtForward, forward);
        QCOMPARE(outcome.text, text);
    }

    // The pane is activated with the socket in WezTerm's environment; no window manager is
    // there to raise the window, so the text says where it is.
    void wezterm()
    {
        QVERIFY(writeTool(QStringLiteral("wezterm")));
        const SessionGoer::Outcome outcome
            = PlaceTesting::goThere(weztermPlace(), toolEnvironment());
        // The tool exits with 0, yet the outcome below is not a window brought forward: activating
        // a pane is not counted as raising its window.
        QCOMPARE(argumentsOf(QStringLiteral("wezterm")),
            QStringList({QStringLiteral("cli"), QStringLiteral("activate-pane"),
                QStringLiteral("--pane-id"), QStringLiteral("3")}));
        QFile env(m_dir->filePath(QStringLiteral("wezterm.env")));
        QVERIFY(env.open(QIODevice::ReadOnly));
        QCOMPARE(env.readAll(), QByteArray("/run/user/1000/wezterm/gui-sock-80"));
        QVERIFY(!outcome.broughtForward);
        QCOMPARE(outcome.text, QStringLiteral("In WezTerm — webshop"));
    }

    // Sway is asked for each candidate process's window until one matches.
    void sway()
    {
        // The script's third argument is the criterion, after "-s" and the socket. It exits with 2
        // for process 41 and with 0 for 42, so the search has to go on after a failure and stop at
        // the first success.
        QVERIFY(writeTool(QStringLiteral("swaymsg"),
            QStringLiteral("[ \"$3\" = '[pid=42] focus' ] && echo 0 || echo 2")));
        QProcessEnvironment env = toolEnvironment();
        env.insert(QStringLiteral("SWAYSOCK"), QStringLiteral("/run/user/1000/sway-ipc.sock"));
        SessionPlace place;
        place.terminal = QStringLiteral("foot");
        place.terminalPids = {41, 42, 43};
        const SessionGoer::Outcome outcome = PlaceTesting::goThere(place, env);
        const QString socket = QStringLiteral("/run/user/1000/sway-ipc.sock");
        // Two calls of three arguments each, in the order of terminalPids. Process 43 is missing
        // because 42 already matched.
        QCOMPARE(argumentsOf(QStringLiteral("swaymsg")),
            QStringList({QStringLiteral("-s"), socket, QStringLiteral("[pid=41] focus"),
                QStringLiteral("-s"), socket, QStringLiteral("[pid=42] focus")}));
        QVERIFY(outcome.broughtForward);
        QCOMPARE(outcome.text, QStringLiteral("Went to foot — webshop"));
    }

    // Values that would change what a command does never reach one.
    void refusedValuesRunNothing_data()
    {
        // Each row names the tool its place would lead to, and optionally a PATH to use instead of
        // the absolute bin folder.
        QTest::addColumn<SessionPlace>("place");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("path");

        SessionPlace kittyOption = kittyPlace();
        kittyOption.kittyWindow = QStringLiteral("7 --match all");
        QTest::newRow("kitty window with an option")
            << kittyOption << QStringLiteral("kitty") << QString();
        SessionPlace kittyRemote = kittyPlace();
        kittyRemote.kittyListenOn = QStringLiteral("tcp:192.168.1.9:8765");
        QTest::newRow("kitty elsewhere") << kittyRemote << QStringLiteral("kitty") << QString();
        SessionPlace weztermNegative = weztermPlace();
        weztermNegative.weztermPane = QStringLiteral("-1");
        QTest::newRow("WezTerm pane as an option")
            << weztermNegative << QStringLiteral("wezterm") << QString();
        SessionPlace weztermRelative = weztermPlace();
        weztermRelative.weztermSocket = QStringLiteral("sock");
        QTest::newRow("WezTerm relative socket")
            << weztermRelative << QStringLiteral("wezterm") << QString();
        SessionPlace tmuxCommand;
        // The fields are socket, pane, session, window and client, here with no client. The socket
        // is a valid absolute path, so the pane is the value to be refused.
        tmuxCommand.tmux = SessionPlace::Tmux {QStringLiteral("/tmp/tmux-0/default"),
            QStringLiteral("%1;kill-server"), QStringLiteral("work"), 1, {}};
        QTest::newRow("tmux pane with a command")
            << tmuxCommand << QStringLiteral("tmux") << QString();
        SessionPlace tmuxRelative;
        tmuxRelative.tmux = SessionPlace::Tmux {
            QStringLiteral("default"), QStringLiteral("%1"), QStringLiteral("work"), 1, {}};
        QTest::newRow("tmux relative socket")
            << tmuxRelative << QStringLiteral("tmux") << QString();
        // A relative folder on the PATH names whatever lies where we happen to stand.
        QTest::newRow("tool in a relative folder")
            << kittyPlace() << QStringLiteral("kitty") << QStringLiteral("bin");
    }

    void refusedValuesRunNothing()
    {
        QFETCH(SessionPlace, place);
        QFETCH(QString, tool);
        QFETCH(QString, path);
        // The tool is there and would exit with 0, so a missing record means that it was not
        // called, not that it could not be found.
        QVERIFY(writeTool(tool));
        QProcessEnvironment env = toolEnvironment();
        const QString before = QDir::currentPath();
        // Restores the working folder even when a QVERIFY below returns early. Otherwise later
        // tests would start in a temporary folder that is about to be deleted.
        const auto back = qScopeGuard([before] { QDir::setCurrent(before); });
        // From this folder the relative PATH "bin" does lead to the tool written above, so a
        // lookup that accepted relative folders would find and run it.
        if (!path.isEmpty()) {
            env.insert(QStringLiteral("PATH"), path);
            QVERIFY(QDir::setCurrent(m_dir->path()));
        }
        const SessionGoer::Outcome outcome = PlaceTesting::goThere(place, env);
        QVERIFY(!outcome.broughtForward);
        // A refusal is not reported as an error: the text is the plain description of the place.
        // The project name must match the one in goThere()'s texts, "webshop".
        QCOMPARE(outcome.text, place.describe(QStringLiteral("webshop")));
        QCOMPARE(argumentsOf(tool), std::nullopt);
    }

    void nowhere()
    {
        const SessionGoer::Outcome outcome
            = PlaceTesting::goThere(SessionPlace(), toolEnvironment());
        QVERIFY(!outcome.broughtForward);
        QCOMPARE(outcome.text, QStringLiteral("Without a terminal — webshop"));
    }

    // KDE on Wayland: the script is loaded from its file, run where each Plasma puts it, and
    // unloaded again, its file gone.
    void kwin_data()
    {
        QTest::addColumn<QString>("scriptPath");
        QTest::newRow("Plasma 6") << QStringLiteral("/Scripting/Script%1");
        QTest::newRow("Plasma 5") << QStringLiteral("/%1");
    }

    void kwin()
    {
        QFETCH(QString, scriptPath);
        // The bus belongs to this row; where one cannot be started the test is skipped, not
        // failed.
        PrivateBus bus;
        if (!bus.isValid())
            QSKIP(qPrintable(bus.error()));
        QDBusConnection kwinConnection = bus.connect(QStringLiteral("kwin ") + scriptPath);
        FakeKWinScripting kwin(kwinConnection, scriptPath);
        // The service name and the object both have to be in place before goThere() is called,
        // since that is when they are looked for.
        QVERIFY(kwinConnection.registerService(QStringLiteral("org.kde.KWin")));
        QVERIFY(kwinConnection.registerObject(
            QStringLiteral("/Scripting"), &kwin, QDBusConnection::ExportAllSlots));

        QProcessEnvironment env = toolEnvironment();
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-0"));
        // Points the goer at the private bus, so a KWin running on the developer's own desktop
        // gets no script.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        SessionPlace place;
        place.terminal = QStringLiteral("Konsole");
        place.terminalPids = {4242, 17};
        const SessionGoer::Outcome outcome = PlaceTesting::goThere(place, env);

        QVERIFY(outcome.broughtForward);
        QCOMPARE(outcome.text, QStringLiteral("Went to Konsole — webshop"));
        // Both sides use KWinScript::source(), so this shows that the file held the whole script,
        // but not that the script is right. The literal text checked next covers the process list,
        // whose order has to be kept.
        QCOMPARE(kwin.loadedSource, KWinScript::source({4242, 17}));
        QVERIFY(kwin.loadedSource.contains(QLatin1String("const pids = [4242, 17];")));
        QCOMPARE(kwin.script.runs, 1);
        // Only the start of the name is fixed here; the next check requires the same full name for
        // loading and unloading.
        QVERIFY(kwin.loadedPlugin.startsWith(QLatin1String("tolvane-raise-")));
        QCOMPARE(kwin.unloadedPlugin, kwin.loadedPlugin);
        QVERIFY(!QFile::exists(kwin.loadedPath));
    }

    // GNOME on Wayland: nobody on the bus raises windows for others.
    void noCompositorToAsk()
    {
        PrivateBus bus;
        if (!bus.isValid())
            QSKIP(qPrintable(bus.error()));
        // The same variables as in kwin(), but nothing has registered org.kde.KWin on this bus, so
        // the text has to stay at "In".
        QProcessEnvironment env = toolEnvironment();
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-0"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        SessionPlace place;
        place.terminal = QStringLiteral("GNOME Terminal");
        place.terminalPids = {4242};
        const SessionGoer::Outcome outcome = PlaceTesting::goThere(place, env);
        QVERIFY(!outcome.broughtForward);
        QCOMPARE(outcome.text, QStringLiteral("In GNOME Terminal — webshop"));
    }
};

QTEST_GUILESS_MAIN(TestSessionGoer)
#include "tst_sessiongoer.moc"
