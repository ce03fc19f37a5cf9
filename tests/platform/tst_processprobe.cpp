#include "platform/processprobe.h"
#include "sessiontestdata.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <climits>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Exit codes of the child that probes as another user.
enum ChildResult {
    probedAlive = 0,
    couldNotDropRoot = 10,
    noPermissionError = 11,
    probedDead = 12
};

} // namespace

class TestProcessProbe : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void probe_data();
    void probe();
    void exitedProcessIsNotAlive();
    void anotherUsersProcessIsAlive();
    void startTimeTellsAReusedId();
};

void TestProcessProbe::probe_data()
{
    QTest::addColumn<qint64>("pid");
    QTest::addColumn<bool>("alive");

    QTest::newRow("this process") << qint64(QCoreApplication::applicationPid()) << true;
    // 0 and negative ids name process groups: signal 0 to them succeeds but names no process.
    QTest::newRow("zero") << qint64(0) << false;
    QTest::newRow("minus one") << qint64(-1) << false;
    QTest::newRow("negative") << -qint64(QCoreApplication::applicationPid()) << false;
    QTest::newRow("beyond pid_t") << qint64(INT_MAX) + 1 + QCoreApplication::applicationPid()
                                  << false;
}

void TestProcessProbe::probe()
{
    QFETCH(qint64, pid);
    QFETCH(bool, alive);
    QCOMPARE(ProcessProbe::isAlive(pid), alive);
}

void TestProcessProbe::exitedProcessIsNotAlive()
{
    const qint64 pid = SessionTestData::deadPid();
    QVERIFY(pid > 0);
    QVERIFY(!ProcessProbe::isAlive(pid));
}

void TestProcessProbe::anotherUsersProcessIsAlive()
{
    if (::geteuid() != 0)
        QSKIP("Needs root: a child must switch to another user to be refused the signal.");

    // The child becomes nobody and probes this root-owned process, which it may not signal.
    const pid_t target = ::getpid();
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(couldNotDropRoot);
        if (::kill(target, 0) == 0 || errno != EPERM)
            ::_exit(noPermissionError);
        ::_exit(ProcessProbe::isAlive(target) ? probedAlive : probedDead);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    if (WEXITSTATUS(status) == couldNotDropRoot)
        QSKIP("This root cannot switch to uid 65534 here.");
    QCOMPARE(WEXITSTATUS(status), int(probedAlive));
}

// A record's process id may belong to a later process after a crash or a reboot; the start time
// tells them apart.
void TestProcessProbe::startTimeTellsAReusedId()
{
    // A child whose name holds spaces and a parenthesis, which /proc/PID/stat shows unescaped.
    QTemporaryDir dir;
    const QString odd = dir.filePath(QStringLiteral("a ) b c"));
    QVERIFY(QFile::link(QStringLiteral("/bin/sleep"), odd));
    QProcess child;
    child.start(odd, {QStringLiteral("30")});
    QVERIFY(child.waitForStarted());
    const qint64 pid = child.processId();
    const std::optional<quint64> start = ProcessProbe::startTime(pid);
    const std::optional<quint64> own = ProcessProbe::startTime(QCoreApplication::applicationPid());
    QVERIFY(start && own);
    QVERIFY(*start >= *own);

    QVERIFY(ProcessProbe::isAlive(pid, *start));
    QVERIFY(!ProcessProbe::isAlive(pid, *start + 1));
    QVERIFY(ProcessProbe::isAlive(pid, std::nullopt));
    child.kill();
    child.waitForFinished();
    QCOMPARE(ProcessProbe::startTime(pid), std::nullopt);
    QVERIFY(!ProcessProbe::isAlive(pid, *start));
}

QTEST_GUILESS_MAIN(TestProcessProbe)
#include "tst_processprobe.moc"
