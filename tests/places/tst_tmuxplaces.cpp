/*
 * Tries PlaceFinder and SessionGoer against a real tmux server. init() starts the server on a
 * socket in a temporary folder, startStandIn() adds a long sleep in window 1, the finder works out
 * the place from that process's pid, and the goer is sent there. The tests then ask tmux itself
 * which window, pane or client is current. cleanup() has to stop the server before the folder with
 * its socket goes. Without tmux the whole class is skipped.
 */
#include "placetesting.h"
#include "processstate.h"

#include "places/placefinder.h"
#include "places/sessiongoer.h"
#include "platform/processprobe.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <signal.h>

namespace {

// The desktop's environment with nothing that could raise a window of the developer's own.
QProcessEnvironment quietEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // TMUX is dropped for another reason too: with it set, tmux refuses to attach a client from
    // within what it takes for another session.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK", "TMUX", "TMUX_PANE"})
        env.remove(QString::fromLatin1(name));
    // tmux takes the shell for its panes from SHELL, so a fixed one makes the commands below run
    // the same way everywhere. TERM is needed by the client that attaches.
    env.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
    env.insert(QStringLiteral("TERM"), QStringLiteral("xterm"));
    return env;
}

} // namespace

// A tmux server of the test's own (its own socket, no configuration) with three windows in the
// session "work", the stand-in for claude running in the second.
class TestTmuxPlaces : public QObject
{
    Q_OBJECT
private:
    QString m_tmux;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_socket;
    // 0 while there is no server to stop; cleanup() relies on this.
    qint64 m_serverPid = 0;
    QProcessEnvironment m_env = quietEnvironment();

    // Runs one tmux command against the test's own server, for at most ten seconds. An empty
    // optional means the command failed; a command that printed nothing gives an empty string,
    // which counts as success in QVERIFY.
    std::optional<QString> tmux(const QStringList &args)
    {
        const std::optional<QByteArray> output = ProcessState::runToEnd(
            m_tmux, QStringList {QStringLiteral("-S"), m_socket} + args, 10000, m_env);
        if (!output)
            return std::nullopt;
        return QString::fromUtf8(*output).trimmed();
    }

    // Starts the stand-in in window 1 of "work" through a shell that stays its parent, as a
    // pane's shell stays claude's; its pid once it runs.
    std::optional<qint64> startStandIn(const QString &prefix)
    {
        const QString pidFile = m_dir->filePath(QStringLiteral("standin.pid"));
        // A file left by an earlier start would otherwise be read at once and give an old pid.
        QFile::remove(pidFile);
        // $! is the pid of the sleep put in the background, and wait keeps the shell alive as its
        // parent. The prefix applies to the sleep alone; env replaces itself with the command it
        // starts, so $! is still the right pid.
        if (!tmux({QStringLiteral("new-window"), QStringLiteral("-d"), QStringLiteral("-t"),
                QStringLiteral("work:1"),
                prefix + QStringLiteral("sleep 600 & echo $! > '%1'; wait").arg(pidFile)}))
            return std::nullopt;
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            QFile file(pidFile);
            if (file.open(QIODevice::ReadOnly)) {
                // The shell creates the file before echo has filled it, so an empty read is
                // expected; it fails to convert and the loop tries again.
                bool ok = false;
                const qint64 pid = file.readAll().trimmed().toLongLong(&ok);
                if (ok && pid > 0)
                    return pid;
            }
            QTest::qWait(20);
        }
        return std::nullopt;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_tmux = QStandardPaths::findExecutable(QStringLiteral("tmux"));
        if (m_tmux.isEmpty())
            QSKIP("tmux is not installed");
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_socket = m_dir->filePath(QStringLiteral("sock"));
        // Reading /dev/null as configuration keeps the user's settings out, so windows are
        // numbered from 0 as tmux does by default.
        QVERIFY(tmux({QStringLiteral("-f"), QStringLiteral("/dev/null"),
            QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-s"),
            QStringLiteral("work"), QStringLiteral("-x"), QStringLiteral("80"),
            QStringLiteral("-y"), QStringLiteral("24")}));
        // The server runs in the background apart from the command that started it, so its pid has
        // to be asked for.
        const std::optional<QString> pid
            = tmux({QStringLiteral("display"), QStringLiteral("-p"), QStringLiteral("#{pid}")});
        QVERIFY(pid);
        m_serverPid = pid->toLongLong();
        QVERIFY(m_serverPid > 0);
        // Leaves index 1 free for startStandIn(). With -d the new window does not become the
        // current one.
        QVERIFY(tmux({QStringLiteral("new-window"), QStringLiteral("-d"), QStringLiteral("-t"),
            QStringLiteral("work:2")}));
    }

    void cleanup()
    {
        // If init() failed before the pid was known there is nothing to signal, and kill() with 0
        // would hit the test's own process group.
        if (m_serverPid > 0) {
            ::kill(pid_t(m_serverPid), SIGTERM);
            // The folder must not be removed until the server has gone, since its socket lies
            // there.
            QTRY_VERIFY_WITH_TIMEOUT(!ProcessState::isRunning(m_serverPid), 10000);
        }
        m_serverPid = 0;
        m_dir.reset();
    }

    // With no client attached, going there makes the pane the session's current one, for the
    // next client that attaches.
    void detachedSession_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::newRow("TMUX_PANE") << QString();
        // A shell that dropped the variable: the pane is known by its process among the ancestors.
        QTest::newRow("by the pane's process") << QStringLiteral("env -u TMUX_PANE ");
    }

    void detachedSession()
    {
        QFETCH(QString, prefix);
        const std::optional<qint64> standIn = startStandIn(prefix);
        QVERIFY(standIn);
        // Pane ids are given out in order of creation, not by window: window 0 gets %0, window 2
        // gets %1 and the later window 1 gets %2. The id is asked for instead of assumed.
        const std::optional<QString> pane = tmux({QStringLiteral("display"), QStringLiteral("-p"),
            QStringLiteral("-t"), QStringLiteral("work:1"), QStringLiteral("#{pane_id}")});
        QVERIFY(pane);
        // Moves the session away from window 1, so the check at the end can pass only if going
        // there moved it back.
        QVERIFY(tmux(
            {QStringLiteral("select-window"), QStringLiteral("-t"), QStringLiteral("work:2")}));

        PlaceFinder finder(QStringLiteral("/proc"), m_env);
        const std::variant<SessionPlace, QString> found
            = finder.find(qint32(*standIn), ProcessProbe::startTime(*standIn));
        // The string in the variant is the reason why nothing was found; it is shown in the
        // failure, and std::get below would throw in that case.
        if (const QString *why = std::get_if<QString>(&found))
            QFAIL(qPrintable(*why));
        const SessionPlace place = std::get<SessionPlace>(found);
        QVERIFY(place.tmux);
        QCOMPARE(place.tmux->socket, m_socket);
        QCOMPARE(place.tmux->pane, *pane);
        QCOMPARE(place.tmux->session, QStringLiteral("work"));
        QCOMPARE(place.tmux->window, 1);
        QCOMPARE(place.tmux->client, QString());
        QCOMPARE(
            place.describe(QStringLiteral("webshop")), QStringLiteral("In tmux work:1 — webshop"));

        const SessionGoer::Outcome outcome = PlaceTesting::goThere(place, m_env);
        QVERIFY(!outcome.broughtForward);
        QCOMPARE(outcome.text, QStringLiteral("In tmux work:1 — webshop"));
        // "work:" without a window means the session's current one, so the answer tells where the
        // next client would land, for example "1 %2".
        QCOMPARE(tmux({QStringLiteral("display"), QStringLiteral("-p"), QStringLiteral("-t"),
                     QStringLiteral("work:"), QStringLiteral("#{window_index} #{pane_id}")}),
            QStringLiteral("1 %1").arg(*pane));
    }

    // An attached client looking at another session is switched to the pane.
    void attachedClientIsSwitched()
    {
        const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
        if (script.isEmpty())
            QSKIP("script (util-linux) is not installed; it gives the tmux client a terminal");
        const std::optional<qint64> standIn = startStandIn({});
        QVERIFY(standIn);
        // The client will attach to this session, so it has to change both session and window to
        // reach the pane.
        QVERIFY(tmux({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-s"),
            QStringLiteral("other"), QStringLiteral("-x"), QStringLiteral("80"),
            QStringLiteral("-y"), QStringLiteral("24")}));
        QVERIFY(tmux(
            {QStringLiteral("select-window"), QStringLiteral("-t"), QStringLiteral("work:2")}));

        // A client on a terminal of its own, as a person's would be.
        QProcess client;
        client.setProcessEnvironment(m_env);
        client.setStandardOutputFile(QProcess::nullDevice());
        // script runs the command on a pseudo-terminal, which tmux needs to attach a client, and
        // writes its transcript to /dev/null.
        client.start(script,
            {QStringLiteral("-q"), QStringLiteral("-c"),
                QStringLiteral("'%1' -S '%2' attach -t other").arg(m_tmux, m_socket),
                QStringLiteral("/dev/null")});
        QVERIFY(client.waitForStarted());
        std::optional<QString> tty;
        // That script has started does not mean that tmux has attached yet. The list is empty
        // until then, so an empty answer counts as "not yet".
        QTRY_VERIFY_WITH_TIMEOUT((tty = tmux({QStringLiteral("list-clients"), QStringLiteral("-F"),
                                      QStringLiteral("#{client_tty}")}))
                && !tty->isEmpty(),
            10000);
        const std::optional<QString> pane = tmux({QStringLiteral("display"), QStringLiteral("-p"),
            QStringLiteral("-t"), QStringLiteral("work:1"), QStringLiteral("#{pane_id}")});
        QVERIFY(pane);

        PlaceFinder finder(QStringLiteral("/proc"), m_env);
        const std::variant<SessionPlace, QString> found
            = finder.find(qint32(*standIn), ProcessProbe::startTime(*standIn));
        QVERIFY(std::holds_alternative<SessionPlace>(found));
        const SessionPlace place = std::get<SessionPlace>(found);
        QVERIFY(place.tmux);
        QCOMPARE(place.tmux->client, *tty);
        // The client's ancestors are the test's: the terminal's processes are looked at there.
        QVERIFY(place.terminalPids.contains(qint32(client.processId())));

        const SessionGoer::Outcome outcome = PlaceTesting::goThere(place, m_env);
        // Switching the client is not counted as raising a window: the text is still the
        // description, without "Went to".
        QCOMPARE(outcome.text, place.describe(QStringLiteral("webshop")));
        // Asked for this client by its terminal, so it shows what the client looks at now: "other"
        // has given way to window 1 of "work".
        QCOMPARE(tmux({QStringLiteral("display"), QStringLiteral("-p"), QStringLiteral("-c"), *tty,
                     QStringLiteral("#{session_name} #{window_index} #{pane_id}")}),
            QStringLiteral("work 1 %1").arg(*pane));

        ::kill(pid_t(client.processId()), SIGTERM);
        // Waits for the end, because a QProcess destroyed while its program runs kills it and
        // prints a warning.
        client.waitForFinished(5000);
    }

    // A process that tmux does not know as a pane's, though TMUX says so: a terminal started
    // from tmux hands the variable on.
    void inheritedVariableIsNotAPane()
    {
        const QString pidFile = m_dir->filePath(QStringLiteral("outside.pid"));
        QProcessEnvironment env = m_env;
        // The variable names the real server and %0 is a pane that exists there, so neither value
        // gives the process away. What is missing is the pane's shell among its ancestors.
        env.insert(QStringLiteral("TMUX"), m_socket + QStringLiteral(",1,0"));
        env.insert(QStringLiteral("TMUX_PANE"), QStringLiteral("%0"));
        QProcess outside;
        outside.setProcessEnvironment(env);
        // exec puts the sleep in the shell's place under the same pid, so the process looked up is
        // the one that is killed at the end, with no child left behind.
        outside.start(
            QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec sleep 600")});
        QVERIFY(outside.waitForStarted());
        PlaceFinder finder(QStringLiteral("/proc"), m_env);
        // No start time is given here, so the process is looked up by its pid alone.
        const std::variant<SessionPlace, QString> found
            = finder.find(qint32(outside.processId()), std::nullopt);
        QVERIFY(std::holds_alternative<SessionPlace>(found));
        // The search still succeeds and gives a place; just the tmux part is left empty.
        QCOMPARE(std::get<SessionPlace>(found).tmux, std::nullopt);
        ::kill(pid_t(outside.processId()), SIGKILL);
        outside.waitForFinished(5000);
    }
};

QTEST_GUILESS_MAIN(TestTmuxPlaces)
#include "tst_tmuxplaces.moc"
