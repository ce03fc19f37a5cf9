#include "placetesting.h"
#include "processstate.h"
#include "xvfbdisplay.h"

#include "places/placefinder.h"
#include "places/sessiongoer.h"
#include "platform/processprobe.h"
#include "platform/x11windows.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <signal.h>

namespace {

// The shell creates the file before echo fills it, so an early read can find it empty. That gives
// no number and so nullopt, and the callers simply try again.
std::optional<qint64> readPid(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const qint64 pid = file.readAll().trimmed().toLongLong(&ok);
    return ok && pid > 0 ? std::optional(pid) : std::nullopt;
}

} // namespace

// A real X server with a real EWMH window manager and two xterms, the session in the one
// underneath: going there makes its window the active one.
class TestX11Places : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<XvfbDisplay> m_display;
    std::unique_ptr<QTemporaryDir> m_dir;

    // For the code under test: the desktop the tests are started from must not be taken for the
    // session's, so its Wayland, sway and tmux variables go and DISPLAY names the private server.
    QProcessEnvironment goerEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display->name());
        for (const char *name : {"WAYLAND_DISPLAY", "SWAYSOCK", "TMUX", "TMUX_PANE"})
            env.remove(QString::fromLatin1(name));
        return env;
    }

    // The window of the xterm titled `title`, once it is mapped.
    std::optional<quint32> windowTitled(const QString &title)
    {
        std::optional<QString> found;
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            // The title goes into a regular expression unescaped, so it must hold no special
            // characters. The anchors keep a longer title that merely contains it from matching.
            found = m_display->run(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--name"), QStringLiteral("^%1$").arg(title)});
            // xdotool prints one decimal window id per line; the first one is taken if several
            // windows match.
            if (found && !found->trimmed().isEmpty())
                return found->trimmed().split(u'\n').first().toUInt();
            QTest::qWait(50);
        }
        return std::nullopt;
    }

    // Gives nullopt when xdotool fails, so a comparison in a QTRY macro just goes on waiting.
    std::optional<quint32> activeWindow()
    {
        const std::optional<QString> active
            = m_display->run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")});
        if (!active)
            return std::nullopt;
        return active->trimmed().toUInt();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip here skips every test. tmux is looked for in its own test instead, so the plain
        // xterm test runs without it.
        for (const char *tool : {"openbox", "xterm", "xdotool", "xprop"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
        }
    }

    // Runs before each data row too, so every row has a display of its own and cannot find a
    // window left by the row before.
    void init()
    {
        m_display = std::make_unique<XvfbDisplay>();
        if (!m_display->isValid())
            QSKIP(qPrintable(m_display->error()));
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(PlaceTesting::startWindowManager(*m_display));
    }

    void cleanup()
    {
        // The directory is deleted with its object and holds the PID file and the tmux socket, so
        // it outlasts the display.
        m_display.reset();
        m_dir.reset();
    }

    void underneathComesForward_data()
    {
        QTest::addColumn<QString>("dropped");
        QTest::addColumn<bool>("byWindowId");
        QTest::newRow("WINDOWID") << QString() << true;
        // Without the variable, the window is the one whose _NET_WM_PID is the xterm's.
        QTest::newRow("_NET_WM_PID") << QStringLiteral("WINDOWID") << false;
    }

    void underneathComesForward()
    {
        QFETCH(QString, dropped);
        QFETCH(bool, byWindowId);
        // The shell writes $!, the PID of its background sleep, which plays the session. Its wait
        // keeps the shell alive, and with it the xterm.
        const QString pidFile = m_dir->filePath(QStringLiteral("standin.pid"));
        // The shell stays the stand-in's parent, as claude's shell does; `env -u` drops a variable
        // for both.
        QVERIFY(m_display->startClient(QStringLiteral("xterm"),
            {QStringLiteral("-title"), QStringLiteral("session"), QStringLiteral("-e"),
                QStringLiteral("env"), QStringLiteral("-u"),
                dropped.isEmpty() ? QStringLiteral("NOTHING") : dropped, QStringLiteral("/bin/sh"),
                QStringLiteral("-c"),
                QStringLiteral("sleep 600 & echo $! > '%1'; wait").arg(pidFile)}));
        const std::optional<quint32> sessionWindow = windowTitled(QStringLiteral("session"));
        QVERIFY(sessionWindow);
        std::optional<qint64> standIn;
        // A mapped window does not mean that the shell has written its file yet, hence the second
        // wait.
        QTRY_VERIFY_WITH_TIMEOUT((standIn = readPid(pidFile)).has_value(), 10000);

        QVERIFY(m_display->startClient(QStringLiteral("xterm"),
            {QStringLiteral("-title"), QStringLiteral("above"), QStringLiteral("-e"),
                QStringLiteral("sleep"), QStringLiteral("600")}));
        const std::optional<quint32> aboveWindow = windowTitled(QStringLiteral("above"));
        QVERIFY(aboveWindow);
        // Until the upper window is active, the session's own could still be, and the final check
        // would pass without anything having been done.
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), aboveWindow, 10000);

        PlaceFinder finder;
        const std::variant<SessionPlace, QString> found
            = finder.find(qint32(*standIn), ProcessProbe::startTime(*standIn));
        QVERIFY(std::holds_alternative<SessionPlace>(found));
        const SessionPlace place = std::get<SessionPlace>(found);
        QCOMPARE(place.terminal, QStringLiteral("xterm"));
        QCOMPARE(place.x11Window.has_value(), byWindowId);
        if (!byWindowId) {
            // With no window id in the place, the PIDs of the terminal must lead to the same
            // window. An error text becomes nullopt here, which cannot equal the window found
            // above.
            const std::variant<quint32, QString> byPid
                = X11Windows::findByPid(m_display->name(), place.terminalPids);
            QCOMPARE(std::get_if<quint32>(&byPid) ? std::optional(std::get<quint32>(byPid))
                                                  : std::nullopt,
                sessionWindow);
        }

        const SessionGoer::Outcome outcome = PlaceTesting::goThere(place, goerEnvironment());
        QVERIFY2(outcome.broughtForward, qPrintable(outcome.text));
        QCOMPARE(outcome.text, QStringLiteral("Went to xterm — webshop"));
        // The window manager changes the active window in its own time, so this is polled.
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), sessionWindow, 10000);
    }

    // The session in tmux, its client attached in the xterm underneath and looking at another
    // session: the client is switched to the pane, and its xterm comes forward.
    void tmuxClientInXterm()
    {
        const QString tmux = QStandardPaths::findExecutable(QStringLiteral("tmux"));
        if (tmux.isEmpty())
            QSKIP("tmux is not installed");
        QProcessEnvironment env = goerEnvironment();
        // tmux runs a window's command through the shell named here; the command below is written
        // for sh and might not parse in another login shell.
        env.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
        const QString socket = m_dir->filePath(QStringLiteral("sock"));
        // The socket of its own gives the test a tmux server apart from any the user runs. The
        // result is empty when the command fails.
        const auto run = [&](const QStringList &args) {
            return ProcessState::runToEnd(
                tmux, QStringList {QStringLiteral("-S"), socket} + args, 10000, env);
        };
        const QString pidFile = m_dir->filePath(QStringLiteral("standin.pid"));
        QVERIFY(
            run({QStringLiteral("-f"), QStringLiteral("/dev/null"), QStringLiteral("new-session"),
                QStringLiteral("-d"), QStringLiteral("-s"), QStringLiteral("work")}));
        // The server detaches itself from the command that started it, so its PID has to be asked
        // for.
        const std::optional<QByteArray> serverPid
            = run({QStringLiteral("display"), QStringLiteral("-p"), QStringLiteral("#{pid}")});
        QVERIFY(serverPid);
        // Set up before the next check, since a failing QVERIFY returns at once. An unreadable PID
        // becomes 0, and kill with 0 would signal the test's own process group.
        const auto stopServer = qScopeGuard([pid = serverPid->trimmed().toInt()] {
            if (pid > 0)
                ::kill(pid, SIGTERM);
        });
        // Without a configuration file windows count from 0, so this is window 1. With -d, window
        // 0 stays the current one, and going there has to change the window as well as the
        // session.
        QVERIFY(run({QStringLiteral("new-window"), QStringLiteral("-d"), QStringLiteral("-t"),
            QStringLiteral("work:1"),
            QStringLiteral("sleep 600 & echo $! > '%1'; wait").arg(pidFile)}));
        QVERIFY(run({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-s"),
            QStringLiteral("other")}));
        std::optional<qint64> standIn;
        QTRY_VERIFY_WITH_TIMEOUT((standIn = readPid(pidFile)).has_value(), 10000);

        QVERIFY(m_display->startClient(QStringLiteral("xterm"),
            {QStringLiteral("-title"), QStringLiteral("client"), QStringLiteral("-e"), tmux,
                QStringLiteral("-S"), socket, QStringLiteral("attach"), QStringLiteral("-t"),
                QStringLiteral("other")}));
        const std::optional<quint32> clientWindow = windowTitled(QStringLiteral("client"));
        QVERIFY(clientWindow);
        std::optional<QByteArray> tty;
        // The xterm can be mapped before tmux has attached in it; until then the list of clients
        // is empty.
        QTRY_VERIFY_WITH_TIMEOUT((tty = run({QStringLiteral("list-clients"), QStringLiteral("-F"),
                                      QStringLiteral("#{client_tty}")}))
                && !tty->trimmed().isEmpty(),
            10000);
        QVERIFY(m_display->startClient(QStringLiteral("xterm"),
            {QStringLiteral("-title"), QStringLiteral("above"), QStringLiteral("-e"),
                QStringLiteral("sleep"), QStringLiteral("600")}));
        const std::optional<quint32> aboveWindow = windowTitled(QStringLiteral("above"));
        QVERIFY(aboveWindow);
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), aboveWindow, 10000);

        PlaceFinder finder(QStringLiteral("/proc"), env);
        const std::variant<SessionPlace, QString> found
            = finder.find(qint32(*standIn), ProcessProbe::startTime(*standIn));
        QVERIFY(std::holds_alternative<SessionPlace>(found));
        const SessionPlace place = std::get<SessionPlace>(found);
        QCOMPARE(place.describe(QStringLiteral("webshop")),
            QStringLiteral("In tmux work:1 in xterm — webshop"));

        const SessionGoer::Outcome outcome = PlaceTesting::goThere(place, env);
        QVERIFY2(outcome.broughtForward, qPrintable(outcome.text));
        QCOMPARE(outcome.text, QStringLiteral("Went to tmux work:1 in xterm — webshop"));
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), clientWindow, 10000);
        // Asks what this one client shows: it began on session "other" and must now be on window 1
        // of "work". A failed command gives an empty text, which fails the comparison.
        QCOMPARE(run({QStringLiteral("display"), QStringLiteral("-p"), QStringLiteral("-c"),
                         QString::fromUtf8(tty->trimmed()),
                         QStringLiteral("#{session_name} #{window_index}")})
                     .value_or(QByteArray())
                     .trimmed(),
            QByteArray("work 1"));
    }
};

// The test process needs no display itself; only the programs it starts talk to the X server.
QTEST_GUILESS_MAIN(TestX11Places)
#include "tst_x11places.moc"
