/*
 * Checks a reader of the Linux /proc tree, both against the kernel's own tree and against small
 * made-up ones. The stat line parser is tried alone on rows of text; the calls that take a root
 * folder and a pid then run on "/proc" with this test's own pid, where the right answers are known
 * from system calls and Qt. Cases the real tree can't be relied on to offer, such as foreign
 * owners, oversized environments and odd folder names, are laid out in a FakeProc made inside the
 * test that needs it, so tests share no state and need no order.
 */
#include "fakeproc.h"

#include "platform/processtree.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

using Stat = ProcessTree::Stat;

// The slots need no set-up: those on the real tree only look at this process, and the others build
// their own root.
class TestProcessTree : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Rows for parseStat(): a line and what must come out of it. For invalid rows the last three
    // columns are only fillers, since the test returns before fetching them.
    void parseStat_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("parent");
        QTest::addColumn<quint64>("startTime");

        // Carries the line on from the fifth field, the parent being the fourth. The start time is
        // field 22 of a stat line, so the 18th value here, 777, is the one to be found; 1000 and
        // 100 follow it to show that the parser does not simply take the last number.
        const QByteArray tail = " 1 1 0 -1 4194304 0 0 0 0 0 0 0 0 20 0 1 0 777 1000 100\n";
        QTest::newRow("plain") << QByteArray("42 (bash) S 7" + tail) << true
                               << QStringLiteral("bash") << 7 << quint64(777);
        QTest::newRow("spaces in the name") << QByteArray("42 (tmux: server) S 1" + tail) << true
                                            << QStringLiteral("tmux: server") << 1 << quint64(777);
        // A name may close a parenthesis itself; only the last one ends it.
        QTest::newRow("parentheses in the name") << QByteArray("42 (a ) (b) S 9" + tail) << true
                                                 << QStringLiteral("a ) (b") << 9 << quint64(777);
        // Ending the name at the first closing parenthesis would give name "x" and parent 3, both
        // plausible and both wrong. The last one gives "x) S 3 4 5" and 11.
        QTest::newRow("a name that looks like fields")
            << QByteArray("42 (x) S 3 4 5) S 11" + tail) << true << QStringLiteral("x) S 3 4 5")
            << 11 << quint64(777);
        // Name and parent are readable here, but the line stops before the start time, and a
        // partial result is not accepted.
        QTest::newRow("cut short")
            << QByteArray("42 (bash) S 7 1 1") << false << QString() << 0 << quint64(0);
        QTest::newRow("no name") << QByteArray("42 bash S 7" + tail) << false << QString() << 0
                                 << quint64(0);
        QTest::newRow("not a pid")
            << QByteArray("x (bash) S 7" + tail) << false << QString() << 0 << quint64(0);
        QTest::newRow("empty") << QByteArray() << false << QString() << 0 << quint64(0);
    }

    // Runs once for each row. Every line that is valid starts with pid 42, which is why the pid
    // has no column.
    void parseStat()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, valid);
        const std::optional<Stat> stat = ProcessTree::parseStat(line);
        QCOMPARE(stat.has_value(), valid);
        // An empty optional must not be dereferenced below.
        if (!valid)
            return;
        QFETCH(QString, name);
        QFETCH(int, parent);
        QFETCH(quint64, startTime);
        QCOMPARE(stat->pid, 42);
        QCOMPARE(stat->name, name);
        QCOMPARE(stat->parent, parent);
        QCOMPARE(stat->startTime, startTime);
    }

    // The real /proc of this process, as the kernel writes it.
    void readsItsOwnProcess()
    {
        const qint32 pid = qint32(QCoreApplication::applicationPid());
        const std::optional<Stat> stat = ProcessTree::stat(QStringLiteral("/proc"), pid);
        QVERIFY(stat);
        // The kernel's answer through getppid() is independent of the parser, so a parent taken
        // from the wrong field would show.
        QCOMPARE(stat->parent, qint32(::getppid()));
        QVERIFY(ProcessTree::isOwnUsers(QStringLiteral("/proc"), pid));
        // Changes only this process's copy of its environment; /proc still shows the block it was
        // started with.
        qputenv("TOLVANE_TREE_PROBE", "not read");
        const auto env = ProcessTree::environment(
            QStringLiteral("/proc"), pid, {QStringLiteral("PATH"), QStringLiteral("NO_SUCH")});
        QVERIFY(env);
        // The environment a process started with, not what it set later.
        QVERIFY(!env->contains(QStringLiteral("TOLVANE_TREE_PROBE")));
        // A name that is asked for but not set gets no key at all, rather than an empty value. The
        // test needs PATH to be set when it is started.
        QCOMPARE(env->keys(), QStringList {QStringLiteral("PATH")});
    }

    // Entries cover a repeated name, an empty value, an empty name and one without an equals sign,
    // next to a variable that nobody asked for.
    void environmentTakesOnlyWhatIsAsked()
    {
        FakeProc proc;
        QVERIFY(proc.add({10, QStringLiteral("bash"), 1, 5, {}, {},
            QStringList {QStringLiteral("TMUX_PANE=%3"), QStringLiteral("ANTHROPIC_API_KEY=secret"),
                QStringLiteral("TMUX_PANE=%9"), QStringLiteral("WINDOWID="),
                QStringLiteral("=nameless"), QStringLiteral("noequals")}}));
        const auto env = ProcessTree::environment(proc.root(), 10,
            {QStringLiteral("TMUX_PANE"), QStringLiteral("WINDOWID"),
                QStringLiteral("SSH_CLIENT")});
        QVERIFY(env);
        // The first of two entries with the same name wins: %3, not %9.
        QCOMPARE(env->value(QStringLiteral("TMUX_PANE")), QStringLiteral("%3"));
        // "WINDOWID=" is set though empty, so it has to be told apart from a variable that is
        // missing.
        QVERIFY(env->contains(QStringLiteral("WINDOWID")));
        // TMUX_PANE and WINDOWID make two. SSH_CLIENT is asked for but absent, and the key with
        // the secret is there but not asked for.
        QCOMPARE(env->size(), 2);
    }

    // Reading stops at maxEnvironmentBytes: what lies wholly before the limit is still returned,
    // and an entry that crosses it is dropped.
    void environmentIsBounded()
    {
        FakeProc proc;
        QVERIFY(proc.add({10, QStringLiteral("bash"), 1, 5, {}, {}, std::nullopt}));
        // The wanted variable sits across the limit: a cut value must not read as the value.
        const QByteArray filler = "FILL=" + QByteArray(ProcessTree::maxEnvironmentBytes - 20, 'x');
        // "EARLY=1" and its zero take 8 bytes, the filler limit - 15 and its zero 1, so WINDOWID
        // starts 6 bytes before the limit. The first zero has to be a QByteArray: adding a plain
        // '\0' to a string literal would only move the pointer by nothing.
        QVERIFY(proc.write(10, QStringLiteral("environ"),
            "EARLY=1" + QByteArray(1, '\0') + filler + '\0' + "WINDOWID=123456789012345" + '\0'));
        const auto env = ProcessTree::environment(
            proc.root(), 10, {QStringLiteral("EARLY"), QStringLiteral("WINDOWID")});
        QVERIFY(env);
        QCOMPARE(env->value(QStringLiteral("EARLY")), QStringLiteral("1"));
        QVERIFY(!env->contains(QStringLiteral("WINDOWID")));
    }

    // An environment that can't be had is nullopt, which a caller can tell from one that was read
    // and held none of the wanted names.
    void unreadableEnvironments()
    {
        FakeProc proc;
        // With nullopt in the last place FakeProc leaves out the environ file, which also leaves
        // the name free for the FIFO below.
        QVERIFY(proc.add({10, QStringLiteral("bash"), 1, 5, {}, {}, std::nullopt}));
        QCOMPARE(ProcessTree::environment(proc.root(), 10, {QStringLiteral("PATH")}), std::nullopt);
        // A FIFO in place of the file is passed over at once, not waited on.
        QVERIFY(proc.add({11, QStringLiteral("bash"), 1, 5, {}, {}, std::nullopt}));
        // Opening a FIFO for reading normally blocks until a writer comes, and none ever does
        // here, so a plain open would hang the test.
        QCOMPARE(
            ::mkfifo(
                QFile::encodeName(proc.root() + QStringLiteral("/11/environ")).constData(), 0600),
            0);
        QCOMPARE(ProcessTree::environment(proc.root(), 11, {QStringLiteral("PATH")}), std::nullopt);
        // There is no folder for 12 at all.
        QCOMPARE(ProcessTree::stat(proc.root(), 12), std::nullopt);
    }

    void owner_data()
    {
        QTest::addColumn<std::optional<uint>>("uid");
        QTest::addColumn<std::optional<uint>>("effectiveUid");
        QTest::addColumn<bool>("own");
        // One above the real id is certain to differ from it, whoever runs the tests. An empty
        // optional in a row leaves FakeProc's default, this user.
        const uint other = ::getuid() + 1;
        QTest::newRow("this user") << std::optional<uint>() << std::optional<uint>() << true;
        QTest::newRow("another user") << std::optional(other) << std::optional<uint>() << false;
        QTest::newRow("run as another user")
            << std::optional<uint>() << std::optional(other) << false;
    }

    // Both ids have to be this user's: the last row has the right real id and still fails on the
    // effective one, as with a program that runs with another user's rights.
    void owner()
    {
        QFETCH(std::optional<uint>, uid);
        QFETCH(std::optional<uint>, effectiveUid);
        QFETCH(bool, own);
        FakeProc proc;
        QVERIFY(proc.add({10, QStringLiteral("bash"), 1, 5, uid, effectiveUid, QStringList()}));
        QCOMPARE(ProcessTree::isOwnUsers(proc.root(), 10), own);
    }

    // Ownership that can't be established counts as foreign. The stat file is written and read
    // back first, so that the refusal comes from the missing status and not from a missing
    // process.
    void missingStatusIsNotOwn()
    {
        FakeProc proc;
        QVERIFY(proc.write(
            10, QStringLiteral("stat"), "10 (bash) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5 1"));
        QVERIFY(ProcessTree::stat(proc.root(), 10));
        QVERIFY(!ProcessTree::isOwnUsers(proc.root(), 10));
    }

    // A stat file in another process's folder is not that process's.
    void statOfAnotherPidIsRefused()
    {
        FakeProc proc;
        // The line itself is well formed; only its pid, 11, disagrees with the folder, 10.
        QVERIFY(proc.write(
            10, QStringLiteral("stat"), "11 (bash) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5 1"));
        QCOMPARE(ProcessTree::stat(proc.root(), 10), std::nullopt);
    }

    // The listing names this user's processes without reading their files: its own among them.
    void ownProcessesOfTheRealTree()
    {
        const qint32 pid = qint32(QCoreApplication::applicationPid());
        // The limit is set far above a usual process count so that this process is not cut from
        // the listing.
        const std::vector<ProcessTree::Listed> listed
            = ProcessTree::ownProcesses(QStringLiteral("/proc"), 1'000'000);
        const auto own = std::find_if(listed.cbegin(), listed.cend(),
            [pid](const ProcessTree::Listed &entry) { return entry.pid == pid; });
        QVERIFY(own != listed.cend());
        // The same process keeps the same folder from one listing to the next.
        const std::vector<ProcessTree::Listed> again
            = ProcessTree::ownProcesses(QStringLiteral("/proc"), 1'000'000);
        const auto ownAgain = std::find_if(again.cbegin(), again.cend(),
            [pid](const ProcessTree::Listed &entry) { return entry.pid == pid; });
        QVERIFY(ownAgain != again.cend());
        // The folder value serves as an identity that can be compared between listings, so it must
        // not change while the process lives.
        QCOMPARE(ownAgain->folder, own->folder);
        QCOMPARE(ProcessTree::executableName(QStringLiteral("/proc"), pid),
            QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    }

    // A process started now is dated by the clock the start times count by.
    void ticksSinceBootDateItsOwnProcess()
    {
        const std::optional<Stat> stat = ProcessTree::stat(
            QStringLiteral("/proc"), qint32(QCoreApplication::applicationPid()));
        QVERIFY(stat);
        const quint64 now = ProcessTree::ticksSinceBoot();
        // Has to come before the subtraction below: both values are unsigned, and a start time in
        // the future would wrap round to a huge difference.
        QVERIFY(now >= stat->startTime);
        // This test has run for less than an hour.
        QVERIFY(now - stat->startTime < 3600 * ProcessTree::ticksPerSecond());
    }

    // Folders count as processes when their name is a plain number and this user owns them;
    // nothing inside them has to be readable or complete.
    void ownProcessesOfAFakeTree()
    {
        FakeProc proc;
        QVERIFY(proc.add({10, QStringLiteral("bash"), 1, 5, {}, {}, QStringList()}));
        QVERIFY(proc.add({11, QStringLiteral("bash"), 1, 5, {}, {}, QStringList()}));
        // Far too short for the parser, yet 12 is expected in the listing, because the listing
        // doesn't open it.
        QVERIFY(proc.write(12, QStringLiteral("stat"), "12 (x) S 1"));
        // Not process folders: a name that is no plain id, and a file.
        QVERIFY(proc.write(13, QStringLiteral("stat"), "13 (x) S 1"));
        // Written as 13 and renamed, since FakeProc's write() takes the pid as a number and could
        // not spell the leading zero.
        QVERIFY(QDir(proc.root()).rename(QStringLiteral("13"), QStringLiteral("013")));
        QVERIFY(QDir(proc.root()).mkdir(QStringLiteral("self")));
        QFile file(proc.root() + QStringLiteral("/14"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Only root can give a folder away. Without root, 11 stays this user's and belongs in the
        // expected list.
        if (::geteuid() == 0)
            QCOMPARE(::chown(QFile::encodeName(proc.root() + QStringLiteral("/11")).constData(),
                         65534, 65534),
                0);
        QList<qint32> pids;
        for (const ProcessTree::Listed &entry : ProcessTree::ownProcesses(proc.root(), 100))
            pids.append(entry.pid);
        // Folders are listed in no promised order.
        std::sort(pids.begin(), pids.end());
        const QList<qint32> expected
            = ::geteuid() == 0 ? QList<qint32> {10, 12} : QList<qint32> {10, 11, 12};
        QCOMPARE(pids, expected);
        // The listing is bounded.
        QVERIFY(ProcessTree::ownProcesses(proc.root(), 1).size() <= 1);
        // A root that does not exist gives an empty listing, not a failure.
        QVERIFY(ProcessTree::ownProcesses(proc.root() + QStringLiteral("/none"), 100).empty());
    }

    // Link targets and the names they must give: the last part of the path, less the " (deleted)"
    // that the kernel adds once the file is gone.
    void executableName_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << QStringLiteral("/usr/bin/claude") << QStringLiteral("claude");
        // An update replaced the file the process still runs.
        QTest::newRow("deleted") << QStringLiteral("/home/u/.local/share/claude/claude (deleted)")
                                 << QStringLiteral("claude");
        // Dots are part of the name here; cutting an extension would leave "2.1".
        QTest::newRow("a version") << QStringLiteral("/home/u/.local/share/claude/versions/2.1.3")
                                   << QStringLiteral("2.1.3");
        QTest::newRow("spaces") << QStringLiteral("/opt/my tools/run me")
                                << QStringLiteral("run me");
    }

    // The target need not exist on this machine: the name comes from the text of the link.
    void executableName()
    {
        QFETCH(QString, target);
        QFETCH(QString, name);
        FakeProc proc;
        QVERIFY(proc.add({10, QStringLiteral("x"), 1, 5, {}, {}, QStringList()}));
        QVERIFY(proc.setExecutable(10, target));
        QCOMPARE(ProcessTree::executableName(proc.root(), 10), name);
    }

    // Three ways to have no name: a process without an exe link, a pid without a folder, and 0,
    // which is no process id.
    void noExecutable()
    {
        FakeProc proc;
        QVERIFY(proc.add({10, QStringLiteral("x"), 1, 5, {}, {}, QStringList()}));
        QCOMPARE(ProcessTree::executableName(proc.root(), 10), std::nullopt);
        QCOMPARE(ProcessTree::executableName(proc.root(), 11), std::nullopt);
        QCOMPARE(ProcessTree::executableName(proc.root(), 0), std::nullopt);
    }
};

// No window system is needed, but the QCoreApplication made here is: applicationFilePath() depends
// on it.
QTEST_GUILESS_MAIN(TestProcessTree)
#include "tst_processtree.moc"
