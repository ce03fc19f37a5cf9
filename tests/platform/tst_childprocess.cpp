/*
 * Runs real /bin/sh scripts through ChildProcess::run and checks the optional it returns: bytes
 * when the program exits with 0, no value when it fails, cannot start, runs out of time or is
 * aborted. Scripts that need watching write their pids into files in m_dir; pidIn() reads and
 * remembers them, and cleanup() kills what still runs before the folder goes. BackgroundRun moves
 * a run to another thread so a test can abort it midway. The data functions run before init(), so
 * their rows hold plain names that the tests resolve against m_dir.
 */
#include "processstate.h"

#include "platform/childprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <signal.h>

namespace {

const QString kShell = QStringLiteral("/bin/sh");

// Far above anything these runs need, far below the limits the child would otherwise reach.
constexpr int kNoHangMs = 20000;

// A /bin/sh script run with `arguments` as $1...; the shell is the program under test here,
// started without a shell of our own.
ChildProcess::Command script(const QString &body, const QStringList &arguments = {})
{
    ChildProcess::Command command;
    command.program = kShell;
    // The "sh" after the body becomes $0, so the first of `arguments` is $1: script(body, {"a"})
    // runs sh -c body sh a. Without it "a" would be taken as $0 and be missing from "$@".
    command.arguments = QStringList {QStringLiteral("-c"), body, QStringLiteral("sh")} + arguments;
    command.workingDirectory = QDir::tempPath();
    command.timeout = 30;
    command.killGrace = 1;
    return command;
}

} // namespace

// Readable failure messages for QCOMPARE.
char *toString(const std::optional<QByteArray> &output)
{
    // Argument-dependent lookup finds this overload through QByteArray, so it has to stay in that
    // class's namespace and out of the anonymous one above. QCOMPARE frees the result with
    // delete[], which matches the new[] in qstrdup.
    if (!output)
        return qstrdup("no output");
    return qstrdup(QByteArray("output \"" + output->left(200) + '"').constData());
}

// Runs ChildProcess::run on a thread of its own and, whatever happens to the test, ends it and
// joins before the command it reads goes away.
class BackgroundRun
{
public:
    // Starts at once. The worker uses this object's own m_command, m_abort and m_result through
    // pointers, so the object must stay where it is until the thread is joined; the atomic member
    // already rules out copies and moves.
    explicit BackgroundRun(const ChildProcess::Command &command)
        : m_command(command)
    {
        m_command.abort = &m_abort;
        m_thread.reset(QThread::create([this] { m_result = ChildProcess::run(m_command); }));
        m_thread->start();
    }
    ~BackgroundRun()
    {
        // Raised before the wait, since a test that failed early has not called abort() and the
        // join would otherwise last until the child ends or reaches its time limit.
        m_abort = true;
        m_thread->wait();
    }

    void abort() { m_abort = true; }
    bool isFinished() const { return m_thread->isFinished(); }
    // Written by the worker without a lock, so read it after isFinished() has turned true.
    const std::optional<QByteArray> &result() const { return m_result; }

private:
    ChildProcess::Command m_command;
    std::atomic<bool> m_abort = false;
    std::optional<QByteArray> m_result;
    std::unique_ptr<QThread> m_thread;
};

class TestChildProcess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void result_data();
    void result();
    void environment_data();
    void environment();
    void standardStreams();
    void outputIsCapped();
    void cannotStart_data();
    void cannotStart();
    void timeLimitEndsGroup_data();
    void timeLimitEndsGroup();
    void leftoverChildren_data();
    void leftoverChildren();
    void abortEndsRun();
    void abortBeforeStartRunsNothing();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    // The pid the script wrote into `name`; remembered so cleanup() can end it if a check fails.
    qint64 pidIn(const QString &name);

    std::unique_ptr<QTemporaryDir> m_dir;
    QList<qint64> m_pids;
};

// Gives 0 when the file is missing, empty or holds no number, which lets QTRY_VERIFY poll it while
// the script is still starting. A pid read twice is also stored twice; cleanup() asks whether it
// runs before each kill.
qint64 TestChildProcess::pidIn(const QString &name)
{
    QFile file(path(name));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const qint64 pid = file.readAll().trimmed().toLongLong();
    // Zero and negative values stay out of the list: kill() would take 0 as this test's own
    // process group and -1 as nearly everything it may signal.
    if (pid > 0)
        m_pids.append(pid);
    return pid;
}

void TestChildProcess::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestChildProcess::cleanup()
{
    for (const qint64 pid : std::as_const(m_pids)) {
        if (ProcessState::isRunning(pid))
            ::kill(pid_t(pid), SIGKILL);
    }
    m_pids.clear();
    m_dir.reset();
}

void TestChildProcess::result_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<std::optional<QByteArray>>("expected");

    const std::optional<QByteArray> none;
    // Prints the argument count, then each argument between bars.
    const QString echoArguments = QStringLiteral("printf '%s|' \"$#\" \"$@\"");

    QTest::newRow("exit 0 with output")
        << QStringLiteral("printf hello") << QStringList() << std::optional<QByteArray>("hello");
    // An empty byte array inside the optional is a success without output, and must not compare
    // equal to `none`.
    QTest::newRow("exit 0 without output")
        << QStringLiteral(":") << QStringList() << std::optional<QByteArray>(QByteArray());
    QTest::newRow("exit 3 with output")
        << QStringLiteral("printf hello; exit 3") << QStringList() << none;
    QTest::newRow("killed by a signal")
        << QStringLiteral("printf hello; kill -KILL $$") << QStringList() << none;
    // printf reuses its format for the leftover arguments: the count gives 3|, then a, the empty
    // string and b give a|, | and b|. A dropped empty argument would read 2|a|b|.
    QTest::newRow("empty argument stays an argument")
        << echoArguments << QStringList {QStringLiteral("a"), QString(), QStringLiteral("b")}
        << std::optional<QByteArray>("3|a||b|");
    QTest::newRow("only an empty argument")
        << echoArguments << QStringList {QString()} << std::optional<QByteArray>("1||");
    QTest::newRow("nothing is split or expanded")
        << echoArguments
        << QStringList {QStringLiteral("a b"), QStringLiteral("'c'"), QStringLiteral("$HOME"),
               QStringLiteral("*")}
        << std::optional<QByteArray>("4|a b|'c'|$HOME|*|");
}

void TestChildProcess::result()
{
    QFETCH(QString, body);
    QFETCH(QStringList, arguments);
    QFETCH(std::optional<QByteArray>, expected);

    QCOMPARE(ChildProcess::run(script(body, arguments)), expected);
}

void TestChildProcess::environment_data()
{
    QTest::addColumn<bool>("pathSet");

    QTest::newRow("PATH replaced") << true;
    QTest::newRow("PATH added") << false;
}

void TestChildProcess::environment()
{
    QFETCH(bool, pathSet);

    const QByteArray ownPath = qgetenv("PATH");
    if (pathSet)
        qputenv("PATH", QByteArray("/nowhere/bin:") + ownPath);
    else
        qunsetenv("PATH");
    qputenv("TOLVANE_CHILD_MARKER", "passed on");

    ChildProcess::Command command = script(
        QStringLiteral("printf '%s\\n%s\\n%s' \"$PATH\" \"$TOLVANE_CHILD_MARKER\" \"$(pwd -P)\""));
    command.workingDirectory = m_dir->path();
    const std::optional<QByteArray> output = ChildProcess::run(command);

    // Put back before the first check, because a failing QVERIFY returns from the function and
    // would leave the changed PATH to later tests.
    qputenv("PATH", ownPath);
    qunsetenv("TOLVANE_CHILD_MARKER");

    QVERIFY(output);
    const QList<QByteArray> lines = output->split('\n');
    QCOMPARE(lines.size(), 3);
    // The same fixed list is expected in both rows: /nowhere/bin must not come through, and an
    // unset PATH must be filled in.
    QCOMPARE(
        lines.at(0), QByteArray("/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"));
    QCOMPARE(lines.at(1), QByteArray("passed on"));
    QCOMPARE(QString::fromLocal8Bit(lines.at(2)), QFileInfo(m_dir->path()).canonicalFilePath());
}

void TestChildProcess::standardStreams()
{
    // A child that reads its input must see it end at once instead of waiting on ours.
    const std::optional<QByteArray> output = ChildProcess::run(script(
        QStringLiteral("cat; readlink /proc/$$/fd/0; readlink /proc/$$/fd/2; echo unseen >&2")));
    // cat adds nothing because /dev/null is at its end at once, the two links name stdin and
    // stderr, and unseen goes to the discarded stderr, so it must not turn up in the output.
    QCOMPARE(output, std::optional<QByteArray>("/dev/null\n/dev/null\n"));
}

void TestChildProcess::outputIsCapped()
{
    // Three times the cap: the rest must be read and dropped, or the child blocks on a full
    // pipe until the limit ends it and there is no output at all.
    const std::optional<QByteArray> output
        = ChildProcess::run(script(QStringLiteral("head -c 3145728 /dev/zero")));
    QVERIFY(output);
    // 3145728 bytes are written and a third of them, 1048576, is kept; cutting the output does not
    // turn the run into a failure.
    QCOMPARE(output->size(), ChildProcess::maxOutputBytes);
    QVERIFY(!output->contains('x'));
}

void TestChildProcess::cannotStart_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("workingDirectory");

    QTest::newRow("missing program") << QStringLiteral("missing") << QString();
    QTest::newRow("not executable") << QStringLiteral("plain") << QString();
    QTest::newRow("a folder") << QStringLiteral("folder") << QString();
    QTest::newRow("missing working folder") << kShell << QStringLiteral("missing");
}

void TestChildProcess::cannotStart()
{
    QFETCH(QString, program);
    QFETCH(QString, workingDirectory);

    QFile plain(path(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.write("#!/bin/sh\nprintf ran\n");
    plain.close();
    QVERIFY(plain.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("folder")));

    ChildProcess::Command command = script(QStringLiteral("printf ran"));
    if (program != kShell) {
        command.program = path(program);
        command.arguments.clear();
    }
    command.workingDirectory = workingDirectory.isEmpty() ? m_dir->path() : path(workingDirectory);
    QCOMPARE(ChildProcess::run(command), std::optional<QByteArray>());
}

void TestChildProcess::timeLimitEndsGroup_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("ignoresTerm");

    // The background sleep shows that the whole group is ended, not just the leader.
    QTest::newRow("leader and child end on SIGTERM")
        << QStringLiteral("sleep 60 & echo $! > child; echo $$ > leader; wait") << false;
    // Each SIGTERM is noted and survived, by the child too; only SIGKILL ends them.
    QTest::newRow("leader and child survive SIGTERM") << QStringLiteral(
        "trap 'echo term >> terms' TERM; echo $$ > leader; "
        "(trap '' TERM; exec sleep 60) & echo $! > child; "
        "while :; do sleep 1; done") << true;
}

void TestChildProcess::timeLimitEndsGroup()
{
    QFETCH(QString, body);
    QFETCH(bool, ignoresTerm);

    ChildProcess::Command command = script(body);
    command.workingDirectory = m_dir->path();
    command.timeout = 1;
    command.killGrace = 1;
    QElapsedTimer elapsed;
    elapsed.start();
    const std::optional<QByteArray> output = ChildProcess::run(command);
    // Read before the checks, so that cleanup() knows both pids even when the next line fails.
    const qint64 leader = pidIn(QStringLiteral("leader"));
    const qint64 child = pidIn(QStringLiteral("child"));

    QCOMPARE(output, std::optional<QByteArray>());
    QVERIFY2(elapsed.elapsed() < kNoHangMs, "the run outlived its limit");
    QVERIFY(leader > 0 && child > 0);
    QVERIFY(!ProcessState::isRunning(leader));
    // The leader is the direct child of the run and must be gone on return. This one is reaped by
    // whichever process adopts it after the leader's death, so its end is polled for.
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessState::isRunning(child), 5000);
    // Just the second script traps SIGTERM and writes terms, which proves that SIGTERM came before
    // SIGKILL. The ignored signal in its subshell stays ignored across exec, so sleep 60 survives
    // it too.
    QCOMPARE(QFile::exists(path(QStringLiteral("terms"))), ignoresTerm);
}

void TestChildProcess::leftoverChildren_data()
{
    QTest::addColumn<QString>("child");

    QTest::newRow("child ends on SIGTERM") << QStringLiteral("sleep 60");
    QTest::newRow("child ignores SIGTERM") << QStringLiteral("trap '' TERM; sleep 60");
}

void TestChildProcess::leftoverChildren()
{
    QFETCH(QString, child);

    // The child keeps the output pipe open after the program itself has exited with 0.
    ChildProcess::Command command
        = script(QStringLiteral("(%1) & echo $! > child; printf done").arg(child));
    command.workingDirectory = m_dir->path();
    // Above kNoHangMs, like the child's own 60 seconds, so a quick return cannot come from the
    // time limit or from the child finishing by itself.
    command.timeout = 60;
    QElapsedTimer elapsed;
    elapsed.start();
    const std::optional<QByteArray> output = ChildProcess::run(command);
    const qint64 childPid = pidIn(QStringLiteral("child"));

    QCOMPARE(output, std::optional<QByteArray>("done"));
    QVERIFY2(elapsed.elapsed() < kNoHangMs, "the run waited for the child");
    QVERIFY(childPid > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessState::isRunning(childPid), 5000);
}

void TestChildProcess::abortEndsRun()
{
    ChildProcess::Command command
        = script(QStringLiteral("echo $$ > leader; sleep 60 & echo $! > child; wait"));
    command.workingDirectory = m_dir->path();
    command.timeout = 60;
    BackgroundRun run(command);
    // The script writes the leader's pid before it starts the child.
    QTRY_VERIFY_WITH_TIMEOUT(pidIn(QStringLiteral("child")) > 0, 5000);
    // Taken before the next pidIn() call, which would put the leader at the end of the list.
    // Polling appends the child's pid once it reads above 0, so it is last here.
    const qint64 child = m_pids.last();
    const qint64 leader = pidIn(QStringLiteral("leader"));
    QVERIFY(leader > 0);

    run.abort();
    QTRY_VERIFY_WITH_TIMEOUT(run.isFinished(), kNoHangMs);
    QCOMPARE(run.result(), std::optional<QByteArray>());
    QVERIFY(!ProcessState::isRunning(leader));
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessState::isRunning(child), 5000);
}

void TestChildProcess::abortBeforeStartRunsNothing()
{
    // Already true when run() is called; the missing file afterwards shows that the script did not
    // get to run.
    const std::atomic<bool> abort = true;
    ChildProcess::Command command = script(QStringLiteral("echo ran > ran"));
    command.workingDirectory = m_dir->path();
    command.abort = &abort;
    QCOMPARE(ChildProcess::run(command), std::optional<QByteArray>());
    QVERIFY(!QFile::exists(path(QStringLiteral("ran"))));
}

QTEST_GUILESS_MAIN(TestChildProcess)
#include "processstate.h"
#include "tst_childprocess.moc"
