/*
 * Runs two functions through tables of cases: SessionScanner::resolve(), which turns a process, an
 * open turn and the last hook event into one state, and SessionPaths::projectName(), which turns a
 * folder path into a short name. The helpers build the inputs and expected results, with all times
 * given as seconds from one fixed moment. The resolve cases follow the order in which the rules
 * apply, so a case under a later rule must not meet an earlier one.
 */
#include "sessions/sessionpaths.h"
#include "sessions/sessionscanner.h"
#include "sessiontestdata.h"

#include <QTest>

using Live = SessionScanner::Live;
using Resolution = SessionScanner::Resolution;

Q_DECLARE_METATYPE(std::optional<Live>)
Q_DECLARE_METATYPE(std::optional<HookEvent>)

namespace {

const QDateTime t0(QDate(2026, 12, 16), QTime(15, 0), Qt::UTC);

// Goes through milliseconds, so fractions of a second survive. Negative values lie before t0:
// at(-600) is ten minutes earlier.
QDateTime at(double seconds)
{
    return t0.addMSecs(qint64(seconds * 1000));
}

std::optional<Live> process(const char *status, double statusAt, bool alive = true)
{
    Live live;
    live.pid = 4242;
    live.cliId = QStringLiteral("cli-1");
    live.status = QString::fromUtf8(status);
    live.statusAt = at(statusAt);
    live.alive = alive;
    live.startedAt = at(-600);
    return live;
}

// A null detail becomes no detail at all, which is not the same as an empty text. The id matches
// the cliId that process() sets.
std::optional<HookEvent> hook(
    SessionState state, const char *detail, double when, bool sticky = false)
{
    return HookEvent {QStringLiteral("cli-1"), state,
        detail ? std::optional<QString>(QString::fromUtf8(detail)) : std::nullopt, at(when),
        sticky};
}

// Without a value for since, the result says that the time is unknown.
Resolution result(SessionState state, const char *detail, std::optional<double> since)
{
    return {state, detail ? std::optional<QString>(QString::fromUtf8(detail)) : std::nullopt,
        since ? std::optional<QDateTime>(at(*since)) : std::nullopt};
}

} // namespace

class TestSessionResolve : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void resolve_data();
    void resolve();
    void projectName_data();
    void projectName();
};

void TestSessionResolve::resolve_data()
{
    QTest::addColumn<std::optional<Live>>("live");
    QTest::addColumn<bool>("turnOpen");
    QTest::addColumn<std::optional<HookEvent>>("event");
    QTest::addColumn<double>("now");
    QTest::addColumn<Resolution>("expected");

    using S = SessionState;
    const std::optional<Live> noProcess;
    const std::optional<HookEvent> noHook;
    const char *ask = "Claude needs your permission";

    // 1. A needs-input hook holds unless an idle status clearly came after it.
    QTest::newRow("needs-input hook, no process")
        << noProcess << false << hook(S::needsInput, ask, 0) << 60.0
        << result(S::needsInput, ask, 0);
    QTest::newRow("idle 1 s after the hook: still waiting") << process("idle",
        1) << false << hook(S::needsInput, ask, 0) << 5.0 << result(S::needsInput, ask, 0);
    // The limit itself still belongs to the hook: a gap of 2 - 0 = 2 seconds is not enough, while
    // the 3 seconds of the next case are.
    QTest::newRow("idle exactly 2 s after: still waiting") << process("idle",
        2) << false << hook(S::needsInput, ask, 0) << 5.0 << result(S::needsInput, ask, 0);
    // Once overtaken, the hook is out and the later rules decide. With no open turn that gives
    // complete, since the status time 3 and not the hook's 0.
    QTest::newRow("idle 3 s after: overtaken")
        << process("idle", 3) << false << hook(S::needsInput, ask, 0) << 5.0
        << result(S::complete, nullptr, 3);
    QTest::newRow("sticky is never overtaken")
        << process("idle", 86400) << false << hook(S::needsInput, "Ship it?", 0, true) << 90000.0
        << result(S::needsInput, "Ship it?", 0);
    // The match is exact here, unlike the waiting statuses further down, which are found in any
    // mix of upper and lower case.
    QTest::newRow("only exactly idle overtakes")
        << process("Idle", 3) << false << hook(S::needsInput, ask, 0) << 5.0
        << result(S::needsInput, ask, 0);
    QTest::newRow("busy later does not overtake")
        << process("busy", 30) << false << hook(S::needsInput, ask, 0) << 31.0
        << result(S::needsInput, ask, 0);
    // An exited process no longer counts as working, but the time of its last idle status still
    // shows that the wait was over.
    QTest::newRow("overtaken by an exited process's idle status") << process("idle", 3,
        false) << false << hook(S::needsInput, ask, 0) << 5.0 << result(S::complete, nullptr, 3);
    QTest::newRow("overtaken, then the open turn decides") << process("idle",
        3) << true << hook(S::needsInput, ask, 0) << 5.0 << result(S::running, nullptr, 3);
    QTest::newRow("exited process, needs-input hook still wins") << process("busy", 0,
        false) << false << hook(S::needsInput, ask, 1) << 600.0 << result(S::needsInput, ask, 1);

    // 2. The process itself says it waits.
    QTest::newRow("status WAITING") << process("WAITING", 4) << false << noHook << 10.0
                                    << result(S::needsInput, "Waiting for you", 4);
    QTest::newRow("status Permission") << process("Permission", 4) << false << noHook << 10.0
                                       << result(S::needsInput, "Waiting for you", 4);
    // The waiting status wins over both the open turn and the newer running hook. The detail is
    // the fixed text, not the hook's "Using Bash".
    QTest::newRow("status needs Input")
        << process("needs Input", 4) << true << hook(S::running, "Using Bash", 9) << 10.0
        << result(S::needsInput, "Waiting for you", 4);
    // A waiting status counts only while the process lives. Its time is still used for the result.
    QTest::newRow("status waiting, process exited") << process("waiting", 4,
        false) << false << noHook << 10.0 << result(S::complete, nullptr, 4);

    // 3. Busy or an open turn.
    QTest::newRow("busy with a running hook")
        << process("busy", 4) << false << hook(S::running, "Using Bash", 6) << 10.0
        << result(S::running, "Using Bash", 4);
    // Only a running hook lends its detail to a busy session. The time is that of the status, 4,
    // not of the later hook, 6.
    QTest::newRow("busy with a complete hook")
        << process("busy", 4) << false << hook(S::complete, nullptr, 6) << 10.0
        << result(S::running, nullptr, 4);
    QTest::newRow("Busy is not busy")
        << process("Busy", 4) << false << noHook << 10.0 << result(S::complete, nullptr, 4);
    QTest::newRow("open turn while idle")
        << process("idle", 4) << true << noHook << 10.0 << result(S::running, nullptr, 4);
    // Neither the busy status nor the open turn counts once the process has exited, so the session
    // is complete since its last status.
    QTest::newRow("open turn, process exited")
        << process("busy", 4, false) << true << noHook << 10.0 << result(S::complete, nullptr, 4);

    // 4. A recent running hook.
    QTest::newRow("running hook 10 s old")
        << process("idle", 0) << false << hook(S::running, "Working\u2026", 10) << 20.0
        << result(S::running, "Working\u2026", 10);
    QTest::newRow("running hook 20 s old")
        << process("idle", 0) << false << hook(S::running, "Working\u2026", 10) << 30.0
        << result(S::complete, nullptr, 0);
    // The hook must be less than 15 seconds old: 25 - 10 = 15 is already too late. The result then
    // takes the status time 0, not the hook's 10.
    QTest::newRow("running hook exactly 15 s old")
        << process("idle", 0) << false << hook(S::running, "Working\u2026", 10) << 25.0
        << result(S::complete, nullptr, 0);
    // The hook is only 1 second old, but a running hook counts only with a live process.
    QTest::newRow("fresh running hook, process exited")
        << process("idle", 0, false) << false << hook(S::running, "Working\u2026", 10) << 11.0
        << result(S::complete, nullptr, 0);

    // 5. Complete, since the status time, else the hook's time, else unknown.
    QTest::newRow("fresh running hook, no process")
        << noProcess << false << hook(S::running, "Working\u2026", 10) << 11.0
        << result(S::complete, nullptr, 10);
    QTest::newRow("complete hook, no process")
        << noProcess << false << hook(S::complete, nullptr, 10) << 11.0
        << result(S::complete, nullptr, 10);
    // The turn is open, yet without a process it does not make the session running. With no status
    // and no hook there is no time to give either.
    QTest::newRow("nothing at all")
        << noProcess << true << noHook << 11.0 << result(S::complete, nullptr, std::nullopt);
}

void TestSessionResolve::resolve()
{
    QFETCH(std::optional<Live>, live);
    QFETCH(bool, turnOpen);
    QFETCH(std::optional<HookEvent>, event);
    QFETCH(double, now);
    QFETCH(Resolution, expected);

    // A null pointer stands for no process or no event. The pointers refer to the fetched values
    // above, which live until the test returns.
    QCOMPARE(SessionScanner::resolve(
                 live ? &*live : nullptr, turnOpen, event ? &*event : nullptr, at(now)),
        expected);
}

void TestSessionResolve::projectName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");

    QTest::newRow("plain") << QStringLiteral("/home/alex/work/tolvane-demo")
                           << QStringLiteral("tolvane-demo");
    QTest::newRow("trailing slash")
        << QStringLiteral("/home/alex/work/app/") << QStringLiteral("app");
    QTest::newRow("worktree") << QStringLiteral("/Users/me/code/app/.claude/worktrees/fix-1")
                              << QStringLiteral("app");
    // Nothing stands before the worktree part, so no project folder can be named and the general
    // name is used, not "fix-1".
    QTest::newRow("worktree below the root")
        << QStringLiteral("/.claude/worktrees/fix-1") << QStringLiteral("Session");
    // The part before the worktree folder is "/srv/app/", whose last slash is dropped as in the
    // trailing slash case.
    QTest::newRow("worktree after a double slash")
        << QStringLiteral("/srv/app//.claude/worktrees/x") << QStringLiteral("app");
    QTest::newRow("scratch") << QStringLiteral("/home/alex/.config/Claude/scratch-workspaces/ab12")
                             << QStringLiteral("Scratch");
    QTest::newRow("scratch wins over worktree")
        << QStringLiteral("/a/Claude/scratch-workspaces/x/.claude/worktrees/y")
        << QStringLiteral("Scratch");
    QTest::newRow("scratch is case-sensitive")
        << QStringLiteral("/a/claude/scratch-workspaces/x") << QStringLiteral("x");
    // The scratch rule needs a folder below scratch-workspaces. Without one, the last part of the
    // path is the name.
    QTest::newRow("scratch folder itself")
        << QStringLiteral("/a/Claude/scratch-workspaces") << QStringLiteral("scratch-workspaces");
    // The root has no last part and stays "/", while an empty path gives the general name
    // "Session".
    QTest::newRow("root") << QStringLiteral("/") << QStringLiteral("/");
    QTest::newRow("relative") << QStringLiteral("app") << QStringLiteral("app");
    QTest::newRow("empty") << QString() << QStringLiteral("Session");
}

void TestSessionResolve::projectName()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QCOMPARE(SessionPaths::projectName(path), name);
}

QTEST_GUILESS_MAIN(TestSessionResolve)
#include "tst_sessionresolve.moc"
