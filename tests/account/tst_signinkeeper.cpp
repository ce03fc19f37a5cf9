/*
 * Runs SignInKeeper against shell scripts that play claude in a home made anew for each test and
 * table row. A script notes its pid, arguments, working folder and environment in files there,
 * then does what the test chose, such as renewing the credentials or hanging. The tests ask the
 * keeper through helpers that wait for its asynchronous answers, then compare the answer, the
 * problem it keeps and the list of runs. Token expiry and prompt spacing follow a mock clock moved
 * by hand, while hanging runs are ended in real time.
 */
#include "account/signinkeeper.h"
#include "claude/claudepaths.h"
#include "mockclock.h"
#include "processstate.h"
#include "testhome.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QThread>

#include <memory>
#include <signal.h>
#include <sys/stat.h>

namespace {

// Compared word for word with what lastProblem() answers, so a change of wording in the keeper has
// to be made here too.
const QString kNotInstalled
    = QStringLiteral("Claude Code isn't installed where Tolvane can find it.");
const QString kRenewalFailed = QStringLiteral(
    "Claude Code couldn't renew its sign-in. Run `claude` in a terminal and sign in again.");

const QString kCredentials = QStringLiteral(".claude/.credentials.json");
// The first three CLI candidates, the ones inside the home.
const QStringList kHomeCandidates = {QStringLiteral(".claude/local/claude"),
    QStringLiteral(".local/bin/claude"), QStringLiteral(".npm-global/bin/claude")};
// Where the stub keeps its notes, relative to the home.
const QString kCallLog = QStringLiteral("stub/calls.log");
// Overwritten by each run, so it holds the environment of the last one; the other notes are
// appended to.
const QString kEnvironment = QStringLiteral("stub/environment");
const QString kPids = QStringLiteral("stub/pids");
const QString kTerms = QStringLiteral("stub/terms");

// Every wait for an answer from the keeper: far longer than any run here takes, far shorter
// than the 30 and 90 seconds a run that is not ended properly would take.
constexpr int kAnswerMs = 20000;

// init() sets the mock clock to this moment, so an expiry counted from here is an exact distance
// from the keeper's own time.
const QDateTime kStart = MockClock().now();

// The credentials file as Claude Code writes it, the token expiring `seconds` after the start.
QByteArray credentialsExpiringIn(double seconds)
{
    // The expiry is in milliseconds since the epoch, a whole number small enough for a double to
    // hold exactly, so 1200 and 1201 seconds stay apart. A negative argument gives a token that
    // has already run out.
    const QJsonObject oauth {{QStringLiteral("accessToken"), QStringLiteral("not-a-real-token")},
        {QStringLiteral("expiresAt"),
            double(Time::addSeconds(kStart, seconds).toMSecsSinceEpoch())}};
    return QJsonDocument(QJsonObject {{QStringLiteral("claudeAiOauth"), oauth}}).toJson();
}

QByteArray credentialsWithoutExpiry()
{
    // A token with no expiry member at all, as opposed to one that has run out.
    const QJsonObject oauth {{QStringLiteral("accessToken"), QStringLiteral("not-a-real-token")}};
    return QJsonDocument(QJsonObject {{QStringLiteral("claudeAiOauth"), oauth}}).toJson();
}

// Single quotes keep the shell from expanding anything inside. The text must not contain a single
// quote itself, as nothing is escaped here.
QString quoted(const QString &text)
{
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// One run of the stub as it noted it.
struct Call
{
    QStringList arguments;
    // The length of each argument as the shell counted it, at the same index as in `arguments`; it
    // proves that an empty argument was really passed.
    QList<int> lengths;
    // As `pwd -P` prints it, with symbolic links resolved.
    QString workDir;
    QString path;
};

} // namespace

// Readable failure messages for QCOMPARE.
char *toString(const std::optional<QString> &text)
{
    // QTest releases this text with delete[], so a fixed text has to be copied by qstrdup() and
    // not returned as a literal.
    return text ? QTest::toString(*text) : qstrdup("(none)");
}

char *toString(const std::optional<bool> &value)
{
    // The first case stands for a check() whose wait ran out, which a failure message must tell
    // apart from false.
    return qstrdup(!value ? "(no answer)" : *value ? "true" : "false");
}

class TestSignInKeeper : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest calls initTestCase() once and init() and cleanup() around each test and each row of
    // its table. The other slots run in the order declared, and one ending in _data fills the
    // table of its namesake.
    void initTestCase();
    void init();
    void cleanup();
    void claudePath_data();
    void claudePath();
    void claudePathOrder_data();
    void claudePathOrder();
    void installOnPathOnlyIsRun();
    void promptArguments();
    void childEnvironment();
    void accountReachesTheChild_data();
    void accountReachesTheChild();
    void freshness_data();
    void freshness();
    void freshCheckClearsProblem();
    void promptSpacing();
    void promptSpacingAfterTheClockGoesBack();
    void limitEndsHangingRun_data();
    void limitEndsHangingRun();
    void sigtermIgnoredUntilKilled();
    void leftoverChildrenDoNotHoldCheck();
    void destructionEndsHangingRun();
    void answerDroppedWhenContextGone();
    void workDirFromTwoThreads();

private:
    // A claude stub at home candidate `candidate` that notes each run and then does what
    // `onStatus` or `onPrompt` names: "nothing", "renew", "hang", "ignoreTerm", "leaveChild".
    void installStub(
        int candidate, const QString &onStatus, const QString &onPrompt, bool executable = true);
    // The same at `relative`, a path in the home.
    void installStubAt(const QString &relative, const QString &onStatus, const QString &onPrompt,
        bool executable = true);
    QString action(const QString &name) const;
    QList<Call> calls() const;
    // The first argument of every run so far: "auth" for the status query, "-p" for the prompt.
    QStringList runs() const;
    // The pids the stub noted; remembered so cleanup() can end them if a check fails.
    QList<qint64> stubPids();

    // A keeper that looks for claude on `searchPath` first; none by default, so that no claude
    // installed on this machine stands in for the stubs.
    std::unique_ptr<SignInKeeper> makeKeeper(
        const SignInKeeper::Limits &limits = {}, const QString &searchPath = {}) const;
    // Asks ensureFresh() and waits; none when no answer came within kAnswerMs.
    std::optional<bool> check(SignInKeeper &keeper);
    // None when the keeper has no problem; a wait that ran out gives the text "(no answer)"
    // instead, so the two cannot be confused.
    std::optional<QString> problem(SignInKeeper &keeper);
    void allowPrompt(SignInKeeper &keeper);

    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<ClaudePaths> m_paths;
    // Keepers are given this clock, so moving it here moves their time too.
    MockClock m_clock;
    // Pids gathered by stubPids() in the current test, each once, for cleanup() to end.
    QList<qint64> m_pids;
};

void TestSignInKeeper::initTestCase()
{
    // The later candidates are system folders this suite must not write to; a real claude
    // there would be found whenever the home has none. PATH is the test's own each time.
    const QStringList candidates
        = ClaudePaths(XdgDirs::underHome(QDir::tempPath())).cliCandidates(QString());
    for (const QString &system : candidates.mid(kHomeCandidates.size())) {
        // A skip in initTestCase() skips the whole suite, not just one test.
        if (QFileInfo::exists(system))
            QSKIP("A claude executable is installed system-wide; the home's stubs cannot win.");
    }
}

void TestSignInKeeper::init()
{
    // A fresh home keeps notes, stubs and credentials of an earlier row from counting in this one.
    m_home = std::make_unique<TestHome>();
    QVERIFY(m_home->isValid());
    m_paths = std::make_unique<ClaudePaths>(m_home->dirs());
    m_clock.set(kStart);
    // The stub's redirections create files but not folders, so this one has to be there before the
    // first run.
    QVERIFY(QDir(m_home->path()).mkpath(QStringLiteral("stub")));
}

void TestSignInKeeper::cleanup()
{
    // Reads the pid file once more while the home still exists, so that runs the test did not ask
    // about are ended too. cleanup() also runs after a failed test.
    if (m_home)
        stubPids();
    for (const qint64 pid : std::as_const(m_pids)) {
        if (ProcessState::isRunning(pid))
            ::kill(pid_t(pid), SIGKILL);
    }
    // Emptied before the next test, as the system may give these numbers to other processes later.
    m_pids.clear();
    // Released in the reverse order of init(): the paths were made from the home's folders.
    m_paths.reset();
    m_home.reset();
}

// Turns an action name into the shell command that the stub runs. Paths are written out in full
// and quoted, since the stub does not run in the home.
QString TestSignInKeeper::action(const QString &name) const
{
    const QString home = m_home->path();
    if (name == QLatin1String("renew")) {
        // Ten hours is 36000 s after the start, well above the 1200 s at which a token stops
        // counting as fresh. The trim takes off the line break that toJson() ends with.
        const QString renewed = QString::fromUtf8(credentialsExpiringIn(10 * 3600).trimmed());
        return QStringLiteral("printf '%s' %1 > %2")
            .arg(quoted(renewed), quoted(home + QLatin1Char('/') + kCredentials));
    }
    // Longer than kAnswerMs, so a keeper that waited for the run to end by itself would fail the
    // test.
    if (name == QLatin1String("hang"))
        return QStringLiteral("sleep 60");
    // A shell runs its trap only once the command in the foreground has ended. One-second sleeps
    // therefore get the signal noted soon; a single long sleep would delay the note until its end.
    if (name == QLatin1String("ignoreTerm")) {
        // Notes each SIGTERM and carries on; only SIGKILL ends it.
        return QStringLiteral(
            "terms=%1; trap 'echo term >> \"$terms\"' TERM; while :; do sleep 1; done")
            .arg(quoted(home + QLatin1Char('/') + kTerms));
    }
    // The sleep inherits the stub's output, so end of file on the pipe does not come when the stub
    // exits. Its pid goes into the same file as the stub's, which is why two such runs note four
    // pids.
    if (name == QLatin1String("leaveChild")) {
        // Exits at once, leaving a child that holds the output pipe open.
        return QStringLiteral("sleep 60 & echo $! >> %1; echo started")
            .arg(quoted(home + QLatin1Char('/') + kPids));
    }
    // The shell's empty command, for "nothing" and for a name that is not listed above; a mistyped
    // action therefore does nothing instead of failing.
    return QStringLiteral(":");
}

void TestSignInKeeper::installStub(
    int candidate, const QString &onStatus, const QString &onPrompt, bool executable)
{
    // `candidate` is an index into kHomeCandidates, 0 to 2.
    installStubAt(kHomeCandidates.at(candidate), onStatus, onPrompt, executable);
}

// Writes the script, filling in paths and the two actions. The pid is noted first, before anything
// can hang, and the call is logged before the action runs, so a run that gets killed is still on
// record. The first argument picks the action: "auth" or "-p". The stub ends with status 0 unless
// it is killed, so a renewal that failed shows in the credentials and not in the exit code.
void TestSignInKeeper::installStubAt(
    const QString &relative, const QString &onStatus, const QString &onPrompt, bool executable)
{
    const QString home = m_home->path() + QLatin1Char('/');
    // The five texts are put in by one arg() call, which does not search inserted text for further
    // place markers. The %d and %s meant for the shell's printf stay, because arg() replaces only
    // a percent sign followed by a number.
    const QString script
        = QStringLiteral("#!/bin/sh\n"
                         "echo $$ >> %1\n"
                         "{\n"
                         "  echo call\n"
                         "  for a in \"$@\"; do printf 'arg %d %s\\n' \"${#a}\" \"$a\"; done\n"
                         "  printf 'cwd %s\\n' \"$(pwd -P)\"\n"
                         "  printf 'path %s\\n' \"$PATH\"\n"
                         "} >> %2\n"
                         "env > %3\n"
                         "case \"$1\" in\n"
                         "  auth) %4 ;;\n"
                         "  -p) %5 ;;\n"
                         "esac\n"
                         "exit 0\n")
              .arg(quoted(home + kPids), quoted(home + kCallLog), quoted(home + kEnvironment),
                  action(onStatus), action(onPrompt));
    QVERIFY(m_home->write(relative, script.toUtf8()));
    // Set outright after writing: 0600 for a file that may not be run, 0700 for a program.
    QFileDevice::Permissions mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (executable)
        mode |= QFileDevice::ExeOwner;
    QVERIFY(QFile::setPermissions(m_home->path() + QLatin1Char('/') + relative, mode));
}

// Rebuilds the runs from the log line by line. A "call" line opens an entry and the lines after it
// fill the last one, so an argument that contained a line break would be cut short.
QList<Call> TestSignInKeeper::calls() const
{
    QList<Call> result;
    const QList<QByteArray> lines = m_home->read(kCallLog).split('\n');
    for (const QByteArray &raw : lines) {
        const QString line = QString::fromUtf8(raw);
        if (line == QLatin1String("call")) {
            result.append(Call());
        } else if (result.isEmpty()) {
            // Nothing to fill before the first "call" line.
            continue;
        } else if (line.startsWith(QLatin1String("arg "))) {
            // In "arg 2 -p" the length starts at index 4 and the next space is at 5, so the
            // argument is all that follows from 6. Looking no further than that space keeps blanks
            // inside an argument, and "arg 0 " gives an empty one.
            const qsizetype space = line.indexOf(QLatin1Char(' '), 4);
            result.last().lengths.append(line.mid(4, space - 4).toInt());
            result.last().arguments.append(line.mid(space + 1));
        } else if (line.startsWith(QLatin1String("cwd "))) {
            result.last().workDir = line.mid(4);
        } else if (line.startsWith(QLatin1String("path "))) {
            result.last().path = line.mid(5);
        }
    }
    return result;
}

QStringList TestSignInKeeper::runs() const
{
    QStringList firsts;
    const QList<Call> all = calls();
    // value(0) gives an empty string for a run without arguments, where at(0) would be out of
    // range.
    for (const Call &call : all)
        firsts.append(call.arguments.value(0));
    return firsts;
}

// Returns what the pid file holds now and adds new pids to m_pids, so asking repeatedly does not
// list one twice for cleanup().
QList<qint64> TestSignInKeeper::stubPids()
{
    QList<qint64> pids;
    const QList<QByteArray> lines = m_home->read(kPids).split('\n');
    for (const QByteArray &line : lines) {
        // Text that is no number, such as the empty piece after the last line break, becomes 0. It
        // must be left out: kill() with pid 0 would signal the test's own process group.
        const qint64 pid = line.trimmed().toLongLong();
        if (pid > 0)
            pids.append(pid);
        if (pid > 0 && !m_pids.contains(pid))
            m_pids.append(pid);
    }
    return pids;
}

std::unique_ptr<SignInKeeper> TestSignInKeeper::makeKeeper(
    const SignInKeeper::Limits &limits, const QString &searchPath) const
{
    auto keeper = std::make_unique<SignInKeeper>(*m_paths, m_clock.clock(), searchPath);
    // Set before the keeper is handed out, so the limits hold from its first run.
    keeper->setLimits(limits);
    return keeper;
}

std::optional<bool> TestSignInKeeper::check(SignInKeeper &keeper)
{
    // Shared with the callback, which may still come after a failed wait has returned.
    auto fresh = std::make_shared<std::optional<bool>>();
    keeper.ensureFresh(this, [fresh](bool value) { *fresh = value; });
    // A missing answer shows as none in the comparison that follows.
    [[maybe_unused]] const bool answered
        = QTest::qWaitFor([&] { return fresh->has_value(); }, kAnswerMs);
    return *fresh;
}

std::optional<QString> TestSignInKeeper::problem(SignInKeeper &keeper)
{
    // The outer optional says whether an answer came, the inner one is the answer itself: "no
    // problem" is an answer too and must end the wait.
    auto answer = std::make_shared<std::optional<std::optional<QString>>>();
    keeper.lastProblem(this, [answer](std::optional<QString> value) { *answer = value; });
    [[maybe_unused]] const bool answered
        = QTest::qWaitFor([&] { return answer->has_value(); }, kAnswerMs);
    return answer->value_or(QStringLiteral("(no answer)"));
}

void TestSignInKeeper::allowPrompt(SignInKeeper &keeper)
{
    auto done = std::make_shared<bool>(false);
    keeper.allowPromptNow(this, [done] { *done = true; });
    // A timeout fails the test but leaves only this helper; the calling test goes on to its next
    // line.
    QVERIFY(QTest::qWaitFor([&] { return *done; }, kAnswerMs));
}

void TestSignInKeeper::claudePath_data()
{
    // The lists hold indexes into kHomeCandidates: which get a runnable stub, a stub without
    // execute permission, or a folder of that name. `expected` is the index that must win, -1 for
    // none.
    QTest::addColumn<QList<int>>("executables");
    QTest::addColumn<QList<int>>("plainFiles");
    QTest::addColumn<QList<int>>("folders");
    QTest::addColumn<int>("expected");

    QTest::newRow("none") << QList<int>() << QList<int>() << QList<int>() << -1;
    QTest::newRow("first only") << QList<int> {0} << QList<int>() << QList<int>() << 0;
    QTest::newRow("second only") << QList<int> {1} << QList<int>() << QList<int>() << 1;
    QTest::newRow("earlier wins") << QList<int> {0, 1} << QList<int>() << QList<int>() << 0;
    // The earlier candidate exists but may not be run, so the search must go on instead of
    // stopping at the first file it meets.
    QTest::newRow("not executable is skipped")
        << QList<int> {1} << QList<int> {0} << QList<int>() << 1;
    QTest::newRow("only not executable") << QList<int>() << QList<int> {0, 1} << QList<int>() << -1;
    QTest::newRow("folder is skipped") << QList<int> {1} << QList<int>() << QList<int> {0} << 1;
    QTest::newRow("npm's global folder after the installers")
        << QList<int> {2} << QList<int>() << QList<int>() << 2;
    QTest::newRow("the native installer before npm")
        << QList<int> {1, 2} << QList<int>() << QList<int>() << 1;
}

void TestSignInKeeper::claudePath()
{
    QFETCH(QList<int>, executables);
    QFETCH(QList<int>, plainFiles);
    QFETCH(QList<int>, folders);
    QFETCH(int, expected);

    for (const int candidate : std::as_const(executables))
        installStub(candidate, QStringLiteral("nothing"), QStringLiteral("nothing"));
    for (const int candidate : std::as_const(plainFiles))
        installStub(candidate, QStringLiteral("nothing"), QStringLiteral("nothing"), false);
    for (const int candidate : std::as_const(folders)) {
        // Searchable by everyone, as a folder is: it still is no program.
        QVERIFY(QDir(m_home->path()).mkpath(kHomeCandidates.at(candidate)));
    }

    // Only the search is tested here; no stub is run.
    const std::optional<QString> found = SignInKeeper::claudePath(*m_paths, QString());
    if (expected < 0)
        QCOMPARE(found, std::optional<QString>());
    else
        QCOMPARE(found,
            std::optional<QString>(
                m_home->path() + QLatin1Char('/') + kHomeCandidates.at(expected)));
}

void TestSignInKeeper::claudePathOrder_data()
{
    // Paths in the home; "~" in the search path stands for the home.
    QTest::addColumn<QString>("searchPath");
    // Each column lists what is put at those paths: runnable stubs, stubs without execute
    // permission, folders, and links to one runnable script. An empty `expected` means that
    // nothing may be found.
    QTest::addColumn<QStringList>("executables");
    QTest::addColumn<QStringList>("plainFiles");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QString>("expected");

    const QString local = QStringLiteral(".local/bin/claude");
    const QString oldLocal = QStringLiteral(".claude/local/claude");
    const QString onPath = QStringLiteral("path/bin/claude");
    // Builds the place where nvm keeps the programs of one node version, under a folder named
    // after that version.
    const auto nvm = [](const char *version) {
        return QStringLiteral(".nvm/versions/node/%1/bin/claude").arg(QLatin1String(version));
    };
    const QStringList none;

    QTest::newRow("only on PATH") << QStringLiteral("/nowhere:~/path/bin") << QStringList {onPath}
                                  << none << none << none << onPath;
    // All three kinds of place have a runnable claude here, so only the order decides.
    QTest::newRow("PATH before the known places")
        << QStringLiteral("~/path/bin") << QStringList {oldLocal, onPath, nvm("v20.1.0")} << none
        << none << none << onPath;
    QTest::newRow("PATH's order") << QStringLiteral("~/second:~/path/bin")
                                  << QStringList {onPath, QStringLiteral("second/claude")} << none
                                  << none << none << QStringLiteral("second/claude");
    QTest::newRow("the known places before nvm")
        << QStringLiteral("~/path/bin") << QStringList {local, nvm("v22.0.0")} << none << none
        << none << local;
    // Compared as text, v9.99.99 would come first and v20.9.1 would beat v20.10.0. Compared by
    // number, 20 beats 18 and 9, and then 10 beats 9.
    QTest::newRow("nvm's newest version, by number")
        << QString()
        << QStringList {nvm("v18.20.4"), nvm("v20.9.1"), nvm("v20.10.0"), nvm("v9.99.99")} << none
        << none << none << nvm("v20.10.0");
    // npm installs claude as a link to the package's script.
    QTest::newRow("a link on PATH") << QStringLiteral("~/path/bin") << QStringList {local} << none
                                    << none << QStringList {onPath} << onPath;
    QTest::newRow("a folder named claude on PATH is skipped")
        << QStringLiteral("~/path/bin") << QStringList {nvm("v20.1.0")} << none
        << QStringList {onPath} << none << nvm("v20.1.0");
    QTest::newRow("a file on PATH that may not be run is skipped")
        << QStringLiteral("~/path/bin") << QStringList {local} << QStringList {onPath} << none
        << none << local;
    // The newest version has a folder by that name and the next a file that may not be run, so the
    // search has to pass over both and go down to v18.0.0.
    QTest::newRow("a newer nvm version without claude is skipped")
        << QString() << QStringList {nvm("v18.0.0")} << QStringList {nvm("v20.0.0")}
        << QStringList {nvm("v22.0.0")} << none << nvm("v18.0.0");
    // The test runs in the home: an empty or relative entry would find these.
    QTest::newRow("empty and relative entries are not the working folder")
        << QStringLiteral(":path/bin:.:~/nothing:")
        << QStringList {QStringLiteral("claude"), onPath, nvm("v20.1.0")} << none << none << none
        << nvm("v20.1.0");
    QTest::newRow("nothing that runs")
        << QStringLiteral("~/path/bin") << none << QStringList {onPath, nvm("v20.0.0")}
        << QStringList {local} << none << QString();
}

void TestSignInKeeper::claudePathOrder()
{
    QFETCH(QString, searchPath);
    QFETCH(QStringList, executables);
    QFETCH(QStringList, plainFiles);
    QFETCH(QStringList, folders);
    QFETCH(QStringList, links);
    QFETCH(QString, expected);

    const QString home = m_home->path();
    const QString nothing = QStringLiteral("nothing");
    for (const QString &path : std::as_const(executables))
        installStubAt(path, nothing, nothing);
    for (const QString &path : std::as_const(plainFiles))
        installStubAt(path, nothing, nothing, false);
    for (const QString &path : std::as_const(folders))
        QVERIFY(QDir(home).mkpath(path));
    // The links share one target, which is itself a runnable stub. The expected path is the link
    // and not this file, so the search must not resolve it.
    if (!links.isEmpty())
        installStubAt(QStringLiteral("lib/cli.js"), nothing, nothing);
    for (const QString &path : std::as_const(links)) {
        // QFile::link() does not create the folder that the link goes into.
        QVERIFY(QDir(home).mkpath(QFileInfo(path).path()));
        QVERIFY(QFile::link(home + QStringLiteral("/lib/cli.js"), home + QLatin1Char('/') + path));
    }

    // The working folder belongs to the whole process. It is put back before the comparison,
    // because a QCOMPARE that fails returns at once and would leave later tests in a home that is
    // gone.
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(home));
    // The table is written without knowing the home, so its "~" is replaced here; the search
    // receives full paths.
    const std::optional<QString> found
        = SignInKeeper::claudePath(*m_paths, QString(searchPath).replace(QLatin1Char('~'), home));
    QVERIFY(QDir::setCurrent(before));
    QCOMPARE(found,
        expected.isEmpty() ? std::nullopt
                           : std::optional<QString>(home + QLatin1Char('/') + expected));
}

void TestSignInKeeper::installOnPathOnlyIsRun()
{
    // On a PATH of the test's own, as a desktop session started from a shell with nvm gives it.
    QVERIFY(m_home->write(kCredentials, credentialsExpiringIn(-60)));
    installStubAt(
        QStringLiteral("own-path/claude"), QStringLiteral("nothing"), QStringLiteral("renew"));
    const auto keeper = makeKeeper({}, m_home->path() + QStringLiteral("/own-path"));

    QCOMPARE(check(*keeper), std::optional<bool>(true));
    // The status query came first and left the token expired, so the prompt had to follow, and
    // that renewed it.
    QCOMPARE(runs(), (QStringList {QStringLiteral("auth"), QStringLiteral("-p")}));
    QCOMPARE(problem(*keeper), std::optional<QString>());

    // The same home without that PATH has no claude.
    QVERIFY(m_home->write(kCredentials, credentialsExpiringIn(-60)));
    // The token had to expire once more for this half: with the renewed one the check would be
    // fresh without any claude, and nothing would be shown about the search.
    const auto withoutPath = makeKeeper();
    QCOMPARE(check(*withoutPath), std::optional<bool>(false));
    QCOMPARE(problem(*withoutPath), std::optional<QString>(kNotInstalled));
}

void TestSignInKeeper::promptArguments()
{
    // No credentials at all: the status query runs, then the prompt.
    installStub(1, QStringLiteral("nothing"), QStringLiteral("nothing"));
    const auto keeper = makeKeeper();

    QCOMPARE(check(*keeper), std::optional<bool>(false));
    const QList<Call> all = calls();
    // Compared before the entries are used, since at() must not go past the end.
    QCOMPARE(all.size(), 2);
    QCOMPARE(all.at(0).arguments, (QStringList {QStringLiteral("auth"), QStringLiteral("status")}));
    const QStringList prompt {QStringLiteral("-p"), QStringLiteral("Reply with OK."),
        QStringLiteral("--model"), QStringLiteral("haiku"), QStringLiteral("--tools"), QString(),
        QStringLiteral("--disable-slash-commands"), QStringLiteral("--strict-mcp-config"),
        QStringLiteral("--no-session-persistence"), QStringLiteral("--setting-sources"),
        QStringLiteral("project"), QStringLiteral("--output-format"), QStringLiteral("text")};
    // The whole list is compared, so an argument added, dropped or moved in the keeper fails here.
    QCOMPARE(all.at(1).arguments, prompt);
    // The lengths as the stub counted them: the sixth is there, and empty.
    QList<int> lengths;
    // The arguments are plain ASCII, so the shell and QString count alike: 2 for "-p", 14 for
    // "Reply with OK.".
    for (const QString &argument : prompt)
        lengths.append(int(argument.size()));
    QCOMPARE(all.at(1).lengths, lengths);
    QCOMPARE(all.at(1).lengths.at(5), 0);
    QCOMPARE(problem(*keeper), std::optional<QString>(kRenewalFailed));
}

void TestSignInKeeper::childEnvironment()
{
    // ~/.local exists already with its usual mode; everything below it is Tolvane's to make.
    QVERIFY(QDir(m_home->path()).mkpath(QStringLiteral(".local")));
    const QString local = m_home->path() + QStringLiteral("/.local");
    QVERIFY(QFile::setPermissions(local,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
            | QFileDevice::ExeOther));
    installStub(0, QStringLiteral("nothing"), QStringLiteral("nothing"));
    QVERIFY(m_home->write(kCredentials, credentialsExpiringIn(-60)));
    // Set in the test's own process, to see whether a run inherits variables that the keeper knows
    // nothing of.
    qputenv("TOLVANE_KEEPER_MARKER", "passed on");
    const auto keeper = makeKeeper();

    const std::optional<bool> fresh = check(*keeper);
    // Removed before the first comparison, which could return early and leave the variable to
    // later tests.
    qunsetenv("TOLVANE_KEEPER_MARKER");
    QCOMPARE(fresh, std::optional<bool>(false));

    const QString workDir = m_home->path() + QStringLiteral("/.local/share/tolvane/sign-in");
    QCOMPARE(keeper->workDir(), workDir);
    const QList<Call> all = calls();
    QCOMPARE(all.size(), 2);
    // Its own folder first, where an npm install keeps node too, then the fixed places.
    const QString stubFolder
        = QFileInfo(m_home->path() + QLatin1Char('/') + kHomeCandidates.at(0)).absolutePath();
    for (const Call &call : all) {
        // The stub prints its folder with links resolved, so the expected path is resolved too;
        // the home may be reached through a link.
        QCOMPARE(call.workDir, QFileInfo(workDir).canonicalFilePath());
        QCOMPARE(call.path,
            stubFolder
                + QStringLiteral(
                    ":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"));
    }
    // This file holds the last of the two runs, the prompt.
    const QList<QByteArray> environment = m_home->read(kEnvironment).split('\n');
    QVERIFY(environment.contains("TOLVANE_KEEPER_MARKER=passed on"));
    QVERIFY(environment.contains("HOME=" + qgetenv("HOME")));

    // The permission bits of a path with the special bits above them, or -1 when the path cannot
    // be read, which matches none of the modes expected below.
    const auto modeOf = [](const QString &path) {
        struct stat info;
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777)
                                                                       : -1;
    };
    QCOMPARE(modeOf(workDir), 0700);
    QCOMPARE(modeOf(m_home->path() + QStringLiteral("/.local/share/tolvane")), 0700);
    QCOMPARE(modeOf(m_home->path() + QStringLiteral("/.local/share")), 0700);
    // The folder that was there before keeps its 0755: the keeper narrows what it creates and
    // leaves the rest alone.
    QCOMPARE(modeOf(local), 0755);
}

// claude renews the account of the config folder it is given: another account's keeper names
// its folder, and the default one's names none, even when Tolvane was started with one.
void TestSignInKeeper::accountReachesTheChild_data()
{
    QTest::addColumn<bool>("otherAccount");
    QTest::newRow("another account") << true;
    QTest::newRow("the default one, Tolvane started in another") << false;
}

void TestSignInKeeper::accountReachesTheChild()
{
    QFETCH(bool, otherAccount);
    const QString work = m_home->path() + QStringLiteral("/.claude-work");
    installStub(0, QStringLiteral("nothing"), QStringLiteral("nothing"));
    // The other account has a config folder of its own and so a credentials file of its own; the
    // default one uses the home's usual place.
    const ClaudePaths paths = otherAccount ? ClaudePaths(m_home->dirs(), work) : *m_paths;
    // write() takes a path relative to the home, so the full path is turned back into one. The
    // token has run out so that the keeper starts a run.
    QVERIFY(m_home->write(QDir(m_home->path()).relativeFilePath(paths.credentialsFile()),
        credentialsExpiringIn(-60)));
    // Belongs to neither account, so a value merely inherited from the test's process would be
    // caught in both rows.
    qputenv("CLAUDE_CONFIG_DIR", "/somewhere/else");
    // A guard rather than a plain call, so the variable also goes away when a comparison returns
    // early.
    const auto unset = qScopeGuard([] { qunsetenv("CLAUDE_CONFIG_DIR"); });
    SignInKeeper keeper(paths, m_clock.clock(), QString());
    QCOMPARE(check(keeper), std::optional<bool>(false));
    const QList<QByteArray> environment = m_home->read(kEnvironment).split('\n');
    const auto named = std::find_if(environment.cbegin(), environment.cend(),
        [](const QByteArray &line) { return line.startsWith("CLAUDE_CONFIG_DIR="); });
    // For the default account the variable must be absent from the run's environment, which shows
    // as an empty text here.
    QCOMPARE(named == environment.cend() ? QByteArray() : *named,
        otherAccount ? "CLAUDE_CONFIG_DIR=" + QFile::encodeName(work) : QByteArray());
}

// Each row gives the credentials at the start, what the two runs do, and what must come of it.
// Empty credentials mean that no file is written, and an empty problem that none is kept.
void TestSignInKeeper::freshness_data()
{
    QTest::addColumn<QByteArray>("credentials");
    QTest::addColumn<QString>("onStatus");
    QTest::addColumn<QString>("onPrompt");
    QTest::addColumn<bool>("fresh");
    QTest::addColumn<QStringList>("runs");
    QTest::addColumn<QString>("problem");

    const QString nothing = QStringLiteral("nothing");
    const QString renew = QStringLiteral("renew");
    const QStringList none;
    const QStringList statusOnly {QStringLiteral("auth")};
    const QStringList both {QStringLiteral("auth"), QStringLiteral("-p")};

    QTest::newRow("30 minutes left: fresh, nothing runs")
        << credentialsExpiringIn(1800) << nothing << nothing << true << none << QString();
    QTest::newRow("1201 seconds left: fresh")
        << credentialsExpiringIn(1201) << nothing << nothing << true << none << QString();
    // The limit itself is not enough: more than 1200 s must be left. The clock stands still during
    // the test, so the row above, one second away, really is on the other side.
    QTest::newRow("exactly 1200 seconds left: not fresh")
        << credentialsExpiringIn(1200) << nothing << nothing << false << both << kRenewalFailed;
    // The credentials are read again after the status query. It left 36000 s, so the prompt, which
    // would use up a request, is not run.
    QTest::newRow("15 minutes left: the status query renews, no prompt")
        << credentialsExpiringIn(900) << renew << nothing << true << statusOnly << QString();
    QTest::newRow("expired: the prompt renews")
        << credentialsExpiringIn(-60) << nothing << renew << true << both << QString();
    // Both runs would renew, so the empty list of runs is what shows that neither was started.
    QTest::newRow("no expiry given: fresh, nothing runs")
        << credentialsWithoutExpiry() << renew << renew << true << none << QString();
    QTest::newRow("no credentials file")
        << QByteArray() << nothing << nothing << false << both << kRenewalFailed;
    QTest::newRow("no credentials file, the status query writes one")
        << QByteArray() << renew << nothing << true << statusOnly << QString();
    // A file that cannot be parsed is treated like a missing one: both runs are tried.
    QTest::newRow("credentials not JSON") << QByteArray("{\"claudeAiOauth\":") << nothing << nothing
                                          << false << both << kRenewalFailed;
}

void TestSignInKeeper::freshness()
{
    QFETCH(QByteArray, credentials);
    QFETCH(QString, onStatus);
    QFETCH(QString, onPrompt);
    QFETCH(bool, fresh);
    QFETCH(QStringList, runs);
    QFETCH(QString, problem);

    if (!credentials.isEmpty())
        QVERIFY(m_home->write(kCredentials, credentials));
    installStub(0, onStatus, onPrompt);
    const auto keeper = makeKeeper();

    QCOMPARE(check(*keeper), std::optional<bool>(fresh));
    // `this->` is needed because QFETCH has declared local variables named `runs` and `problem`,
    // which hide the methods.
    QCOMPARE(this->runs(), runs);
    const std::optional<QString> expected
        = problem.isEmpty() ? std::nullopt : std::optional<QString>(problem);
    QCOMPARE(this->problem(*keeper), expected);
}

void TestSignInKeeper::freshCheckClearsProblem()
{
    QVERIFY(m_home->write(kCredentials, credentialsExpiringIn(-60)));
    // No stub is installed, so the first check finds nothing to run.
    const auto keeper = makeKeeper();

    QCOMPARE(check(*keeper), std::optional<bool>(false));
    QCOMPARE(problem(*keeper), std::optional<QString>(kNotInstalled));

    // Renewed meanwhile, say by the user running claude.
    QVERIFY(m_home->write(kCredentials, credentialsExpiringIn(1800)));
    QCOMPARE(check(*keeper), std::optional<bool>(true));
    QCOMPARE(problem(*keeper), std::optional<QString>());
    QCOMPARE(runs(), QStringList());
}

// Follows one keeper along the mock clock with credentials that are missing throughout, so every
// check wants a renewal. The status query may run each time claude is found, but the prompt needs
// more than 1800 s since the last one. The prompts fall at 0 s, at 1800.001 s and, once allowed by
// hand, again at that same moment.
void TestSignInKeeper::promptSpacing()
{
    const QString auth = QStringLiteral("auth");
    const QString prompt = QStringLiteral("-p");
    installStub(0, QStringLiteral("nothing"), QStringLiteral("nothing"));
    const auto keeper = makeKeeper();

    QCOMPARE(check(*keeper), std::optional<bool>(false));
    QCOMPARE(runs(), (QStringList {auth, prompt}));
    QCOMPARE(problem(*keeper), std::optional<QString>(kRenewalFailed));

    // A different problem in between shows that a check held back by the spacing keeps it.
    const QString stub = m_home->path() + QLatin1Char('/') + kHomeCandidates.at(0);
    // Renamed, not deleted, so that the same stub and its log can come back. The check without it
    // starts no run.
    QVERIFY(QFile::rename(stub, stub + QStringLiteral(".away")));
    QCOMPARE(check(*keeper), std::optional<bool>(false));
    QCOMPARE(problem(*keeper), std::optional<QString>(kNotInstalled));
    QVERIFY(QFile::rename(stub + QStringLiteral(".away"), stub));

    m_clock.advance(600);
    // At 600 s the status query runs, the prompt is held back, and the problem from the check
    // before stays.
    QCOMPARE(check(*keeper), std::optional<bool>(false));
    QCOMPARE(runs(), (QStringList {auth, prompt, auth}));
    QCOMPARE(problem(*keeper), std::optional<QString>(kNotInstalled));

    // 1800 seconds after the prompt is still too soon; a moment later is not.
    m_clock.advance(1200);
    // 600 + 1200 is exactly 1800 s since the prompt, and the comparison is strict.
    QCOMPARE(check(*keeper), std::optional<bool>(false));
    QCOMPARE(runs(), (QStringList {auth, prompt, auth, auth}));
    m_clock.advance(0.001);
    QCOMPARE(check(*keeper), std::optional<bool>(false));
    QCOMPARE(runs(), (QStringList {auth, prompt, auth, auth, auth, prompt}));
    QCOMPARE(problem(*keeper), std::optional<QString>(kRenewalFailed));

    // The second prompt starts the spacing anew: with the clock unmoved, only the status query
    // runs.
    QCOMPARE(check(*keeper), std::optional<bool>(false));
    QCOMPARE(runs(), (QStringList {auth, prompt, auth, auth, auth, prompt, auth}));

    // "Renew Now": the prompt may run again at once.
    allowPrompt(*keeper);
    // The clock has not moved since the last prompt, so the permission alone lets this one run.
    QCOMPARE(check(*keeper), std::optional<bool>(false));
    QCOMPARE(runs(), (QStringList {auth, prompt, auth, auth, auth, prompt, auth, auth, prompt}));
}

void TestSignInKeeper::promptSpacingAfterTheClockGoesBack()
{
    installStub(0, QStringLiteral("nothing"), QStringLiteral("nothing"));
    // Expired ten days before the start, so the token is still expired when the clock goes back
    // one day; otherwise the check would be fresh and start nothing.
    QVERIFY(m_home->write(kCredentials, credentialsExpiringIn(-10 * 86400)));
    const auto keeper = makeKeeper();
    QCOMPARE(check(*keeper), std::optional<bool>(false));
    QCOMPARE(runs().count(QStringLiteral("-p")), 1);

    // Set back a day, the spacing counts from now: the prompt runs again 1800 s later, not a
    // day later.
    m_clock.set(Time::addSeconds(m_clock.now(), -86400));
    // The last prompt now lies a day ahead. This check does not prompt, but it is the moment from
    // which the spacing counts again.
    QCOMPARE(check(*keeper), std::optional<bool>(false));
    QCOMPARE(runs().count(QStringLiteral("-p")), 1);
    // Just over 1800 s after the clock was set back. Counted from the old prompt, the wait would
    // have been a day longer.
    m_clock.advance(1800.001);
    QCOMPARE(check(*keeper), std::optional<bool>(false));
    QCOMPARE(runs().count(QStringLiteral("-p")), 2);
}

void TestSignInKeeper::limitEndsHangingRun_data()
{
    // The status query hangs in both rows; this column says what the prompt does after it.
    QTest::addColumn<QString>("onPrompt");
    QTest::addColumn<bool>("fresh");
    QTest::addColumn<QString>("problem");

    QTest::newRow("status query hangs, the prompt renews")
        << QStringLiteral("renew") << true << QString();
    QTest::newRow("both hang") << QStringLiteral("hang") << false << kRenewalFailed;
}

void TestSignInKeeper::limitEndsHangingRun()
{
    QFETCH(QString, onPrompt);
    QFETCH(bool, fresh);
    QFETCH(QString, problem);

    installStub(0, QStringLiteral("hang"), onPrompt);
    // Limits of one second end the 60-second sleeps soon enough for the answer to arrive within
    // kAnswerMs.
    const auto keeper = makeKeeper({1, 1, 1});

    QCOMPARE(check(*keeper), std::optional<bool>(fresh));
    QCOMPARE(runs(), (QStringList {QStringLiteral("auth"), QStringLiteral("-p")}));
    const std::optional<QString> expected
        = problem.isEmpty() ? std::nullopt : std::optional<QString>(problem);
    QCOMPARE(this->problem(*keeper), expected);
    const QList<qint64> pids = stubPids();
    // One pid from each run. Both must have ended by the time of the answer, not merely been given
    // up on.
    QCOMPARE(pids.size(), 2);
    for (const qint64 pid : pids)
        QVERIFY(!ProcessState::isRunning(pid));
    // After a renewal the next check would start nothing, so the rest applies only to the row in
    // which both hang.
    if (fresh)
        return;

    // The prompt that hung still counts as run: the next check does not start another.
    QCOMPARE(check(*keeper), std::optional<bool>(false));
    QCOMPARE(runs(),
        (QStringList {QStringLiteral("auth"), QStringLiteral("-p"), QStringLiteral("auth")}));
}

void TestSignInKeeper::sigtermIgnoredUntilKilled()
{
    installStub(0, QStringLiteral("ignoreTerm"), QStringLiteral("renew"));
    const auto keeper = makeKeeper({1, 1, 1});

    // True because the prompt still ran and renewed after the status query had to be killed.
    QCOMPARE(check(*keeper), std::optional<bool>(true));
    QCOMPARE(runs(), (QStringList {QStringLiteral("auth"), QStringLiteral("-p")}));
    // It was asked to stop, refused, and was ended anyway.
    QVERIFY(m_home->read(kTerms).startsWith("term\n"));
    const QList<qint64> pids = stubPids();
    QCOMPARE(pids.size(), 2);
    // Pids are noted in the order of the runs, so the first is the status query that ignored the
    // signal.
    QVERIFY(!ProcessState::isRunning(pids.at(0)));
}

void TestSignInKeeper::leftoverChildrenDoNotHoldCheck()
{
    // Real limits for the runs: a check that waited for the children would take two minutes.
    installStub(0, QStringLiteral("leaveChild"), QStringLiteral("leaveChild"));
    const auto keeper = makeKeeper({30, 90, 1});

    QCOMPARE(check(*keeper), std::optional<bool>(false));
    QCOMPARE(runs(), (QStringList {QStringLiteral("auth"), QStringLiteral("-p")}));
    QCOMPARE(problem(*keeper), std::optional<QString>(kRenewalFailed));
    // Two stubs and the child each left behind.
    const QList<qint64> pids = stubPids();
    QCOMPARE(pids.size(), 4);
    // The sleeps would last 60 s by themselves, so being gone within 5 s means that they were
    // ended. The wait allows for their ending a little after the answer.
    for (const qint64 pid : pids)
        QTRY_VERIFY_WITH_TIMEOUT(!ProcessState::isRunning(pid), 5000);
}

void TestSignInKeeper::destructionEndsHangingRun()
{
    installStub(0, QStringLiteral("hang"), QStringLiteral("hang"));
    // Default limits, so that the destruction and not a short limit is what ends the run.
    auto keeper = makeKeeper();
    auto answered = std::make_shared<bool>(false);
    keeper->ensureFresh(this, [answered](bool) { *answered = true; });
    // Waits until the stub has noted its pid; destroying the keeper earlier might find no run to
    // end.
    QTRY_VERIFY_WITH_TIMEOUT(!stubPids().isEmpty(), kAnswerMs);

    QElapsedTimer elapsed;
    elapsed.start();
    // Destroys the keeper with the run under way. The time this takes is measured, since the
    // destructor must not sit out the 60-second sleep.
    keeper.reset();
    QVERIFY2(elapsed.elapsed() < kAnswerMs, "quitting waited for the run");

    // An answer the keeper sent on its way out would be queued already; one queued now comes
    // after it.
    bool flushed = false;
    QMetaObject::invokeMethod(
        this, [&flushed] { flushed = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(flushed);
    QVERIFY(!*answered);
    // Ending the status query must not lead on to the prompt, as it does when a limit ends it.
    QCOMPARE(runs(), QStringList {QStringLiteral("auth")});
    QVERIFY(!ProcessState::isRunning(stubPids().at(0)));
}

void TestSignInKeeper::answerDroppedWhenContextGone()
{
    // With a fresh token no claude is needed, so this is about the delivery of answers alone.
    QVERIFY(m_home->write(kCredentials, credentialsExpiringIn(1800)));
    const auto keeper = makeKeeper();
    auto answered = std::make_shared<bool>(false);
    auto *context = new QObject;
    keeper->ensureFresh(context, [answered](bool) { *answered = true; });
    // No event loop runs between the question and this line, so a queued answer finds its receiver
    // gone.
    delete context;

    // Answers come in the order asked, so once this one is in, the first was dropped.
    QCOMPARE(check(*keeper), std::optional<bool>(true));
    QVERIFY(!*answered);
}

void TestSignInKeeper::workDirFromTwoThreads()
{
    const auto keeper = makeKeeper();
    QString first;
    QString second;
    // Both threads ask for the folder before anything else has made it, so its creation can happen
    // twice at once. Each writes a string of its own, read here only after wait() has returned.
    std::unique_ptr<QThread> one(QThread::create([&] { first = keeper->workDir(); }));
    std::unique_ptr<QThread> two(QThread::create([&] { second = keeper->workDir(); }));
    one->start();
    two->start();
    QVERIFY(one->wait(kAnswerMs));
    QVERIFY(two->wait(kAnswerMs));

    QCOMPARE(first, m_home->path() + QStringLiteral("/.local/share/tolvane/sign-in"));
    QCOMPARE(second, first);
    // The folder must exist as well: naming it is not enough, since runs are started in it.
    QVERIFY(QFileInfo(first).isDir());
}

QTEST_GUILESS_MAIN(TestSignInKeeper)
#include "tst_signinkeeper.moc"
