/*
 * Runs ClaudeFolders, which keeps the list of Claude account folders, against a temporary home, a
 * fake process tree and a preferences file of its own, and checks the list, the labels, the change
 * signal, the log and what lands on the disk. A test sets up folders and fake processes first,
 * then makes a ClaudeFolders, calls refresh(), add() or remove() and compares. A restart is played
 * by a second Preferences object on the same file. Where the amount of reading matters, inotify
 * counts the opens of files in the fake process folders. The last test runs against the real
 * process tree instead.
 */
#include "fakeproc.h"
#include "logrecorder.h"
#include "scratchmounts.h"
#include "testhome.h"

#include "accounts/accountemail.h"
#include "accounts/claudefolders.h"
#include "platform/preferences.h"
#include "platform/processtree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The start of the log line for a refused folder. Tests count it both ways: once for a bad folder
// however often it is met, and zero times where silence is expected.
const QString kPassedOver = QStringLiteral("Passed over the Claude config folder");

// Keeps the order of the list, so comparing the result with a QStringList checks the order of the
// accounts as well as which they are.
QStringList pathsOf(const QList<ClaudeFolder> &folders)
{
    QStringList paths;
    for (const ClaudeFolder &folder : folders)
        paths.append(folder.path);
    return paths;
}

// A path that is not listed gives a text no test expects as a label, so the failed comparison
// shows that the folder was absent rather than wrongly labelled.
QString labelOf(const QList<ClaudeFolder> &folders, const QString &path)
{
    for (const ClaudeFolder &folder : folders) {
        if (folder.path == path)
            return folder.label;
    }
    return QStringLiteral("(not listed)");
}

// An absent configDir leaves the variable out of the environment, while an empty string sets it to
// nothing; the two are different cases for the code under test. The two empty braces are the real
// and effective user id, left to the fake's own choice. A start of 1000 is that of an old process;
// tests that reuse an id pass another.
FakeProc::Process claude(qint32 pid, const std::optional<QString> &configDir, quint64 start = 1000)
{
    // A secret beside it, which nothing may keep.
    QStringList environ {QStringLiteral("ANTHROPIC_API_KEY=sk-secret")};
    // Tests whether there is a value, not whether the text is empty: an empty QString still adds
    // "CLAUDE_CONFIG_DIR=", which the "empty" row of the bad folders relies on.
    if (configDir)
        environ.append(QStringLiteral("CLAUDE_CONFIG_DIR=") + *configDir);
    return {pid, QStringLiteral("claude"), 1, start, {}, {}, environ};
}

// Which files in the fake process folders were opened, from inotify: what a refresh read.
class OpenCounter
{
public:
    // Non-blocking, because take() reads until nothing is left; on a blocking descriptor its last
    // read would wait for an event that does not come.
    OpenCounter()
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
    }
    ~OpenCounter()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time, so copying is ruled out.
    OpenCounter(const OpenCounter &) = delete;
    OpenCounter &operator=(const OpenCounter &) = delete;

    // To be checked before watch(): when inotify could not be set up the descriptor stays negative
    // and no watch can be added.
    bool isValid() const { return m_fd >= 0; }

    // Watches the folder of `pid` under `root` (again, after it was made anew).
    bool watch(const QString &root, qint32 pid)
    {
        // The folder must exist by now, so a test adds the process to the fake first. That order
        // also keeps the fake's own writing of the files out of the counts.
        const QByteArray path = QFile::encodeName(root + QLatin1Char('/') + QString::number(pid));
        // Watching the folder reports opens of the files in it, with their names. The watch
        // belongs to the folder itself and not to its path, so one removed and made again under
        // the same id needs a new call.
        const int wd = ::inotify_add_watch(m_fd, path.constData(), IN_OPEN);
        if (wd < 0)
            return false;
        // Events carry the watch descriptor and no path; this is what leads back to the process
        // id.
        m_pids.insert(wd, pid);
        return true;
    }

    // "PID/file" → how often it was opened since the last call.
    QMap<QString, int> take()
    {
        QMap<QString, int> opened;
        // The buffer is read through inotify_event pointers, so it has to be aligned as that
        // struct is.
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            // One read returns as many whole events as fit in the buffer, so the outer loop goes
            // on until the queue is empty.
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            // An empty queue makes the non-blocking read fail with -1, which is the normal way out
            // of the loop.
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                // An open of the folder itself, as when it is listed, is marked IN_ISDIR or comes
                // without a name. Leaving those out means that a refresh which merely lists the
                // folders counts as having read nothing.
                if ((event->mask & IN_OPEN) && !(event->mask & IN_ISDIR) && event->len > 0)
                    ++opened[QString::number(m_pids.value(event->wd)) + QLatin1Char('/')
                        + QString::fromUtf8(event->name)];
                // Events vary in length: a fixed header, then len bytes of name padded with nulls.
                // With a 16-byte header and a len of 16 the next event starts 32 bytes on. The
                // padding does not get into the key, as the name is read up to its first null.
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
        return opened;
    }

private:
    // Negative when inotify could not be started, which isValid() and the destructor test for.
    int m_fd = -1;
    // Watch descriptor to process id. A folder made anew adds a second descriptor for the same id,
    // so both lead to one "PID/" prefix.
    QHash<int, qint32> m_pids;
};

// How many of `opened` name `file`.
int countOf(const QMap<QString, int> &opened, const QString &file)
{
    int count = 0;
    for (auto it = opened.cbegin(); it != opened.cend(); ++it) {
        // The slash makes the whole file name match: "100/stat" counts for "stat", while a file
        // whose name just ends in "stat" would not.
        if (it.key().endsWith(QLatin1Char('/') + file))
            count += it.value();
    }
    return count;
}

// Gives a fake process folder another identity, as a later process under the same id has.
bool touchFolder(const FakeProc &proc, qint32 pid, qint64 seconds)
{
    // Access time and modification time, in that order, both set to the same whole second.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    // Changes the times of the folder and opens none of its files, so it leaves no trace in an
    // OpenCounter. Callers pass a different time for each change, so that the folder is sure to
    // look unlike the one seen before.
    return ::utimensat(AT_FDCWD,
               QFile::encodeName(proc.root() + QLatin1Char('/') + QString::number(pid)).constData(),
               times, 0)
        == 0;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot named with _data fills the table for the
// test of the same name, which then runs once per row. The tests share no state: each makes a
// Scene of its own, so they can run singly or in any order.
class TestClaudeFolders : public QObject
{
    Q_OBJECT

private:
    // A temporary home, a fake /proc and the preferences file, for one test.
    struct Scene
    {
        TestHome home;
        FakeProc proc;
        // Must stay below home: members are initialised in the order they are declared, and
        // preferencesPath() asks home for its folders. They are destroyed in reverse, so the
        // preferences go before the home does.
        Preferences preferences {preferencesPath()};

        QString preferencesPath() const
        {
            return Preferences::standardPath(home.dirs().configHome);
        }
        // Put together as text, without resolving links and without making the folder. The default
        // account is listed under this path whether or not anything is there.
        QString defaultPath() const { return home.path() + QStringLiteral("/.claude"); }
        // Makes the folder `relative` under the home and returns its canonical path.
        QString folder(const QString &relative) const
        {
            const QString path = home.path() + QLatin1Char('/') + relative;
            // Has to come before the canonical path is asked for, which is empty for a path that
            // does not exist. Missing parents are made too, as for "old/.claude-work".
            QDir().mkpath(path);
            return QFileInfo(path).canonicalFilePath();
        }
        // Passing another Preferences object stands for a new start that knows just what is in the
        // file. The scene, and that object, have to outlive the result, which is given their
        // addresses.
        std::unique_ptr<ClaudeFolders> folders(Preferences *other = nullptr)
        {
            return std::make_unique<ClaudeFolders>(
                home.dirs(), other ? other : &preferences, proc.root());
        }
    };

    // The kinds of folder that cannot be an account, made in `scene`; empty for a row this
    // user cannot make.
    static QString badFolder(const QString &kind, const Scene &scene)
    {
        // The result is handed on as the value of CLAUDE_CONFIG_DIR or as the argument of add().
        // "(cannot)" tells the caller to skip the row.
        const QString home = scene.home.path();
        if (kind == QLatin1String("relative"))
            return QStringLiteral("relative/.claude-work");
        if (kind == QLatin1String("empty"))
            return QString();
        // Nothing is made here: the name must stay free for the row to mean what it says.
        if (kind == QLatin1String("missing"))
            return home + QStringLiteral("/.claude-none");
        if (kind == QLatin1String("file")) {
            scene.home.write(QStringLiteral(".claude-file"), "x");
            return home + QStringLiteral("/.claude-file");
        }
        // Resolving this path fails at a regular file halfway, which is another error than a
        // missing folder. The rows expect the same reason as for a plain file.
        if (kind == QLatin1String("under a file")) {
            scene.home.write(QStringLiteral("plain"), "x");
            return home + QStringLiteral("/plain/.claude-work");
        }
        if (kind == QLatin1String("link loop")) {
            // The first link points at a name that does not exist yet; the second closes the
            // circle, loop-a to loop-b and back, so resolving either one cannot end.
            QFile::link(home + QStringLiteral("/loop-b"), home + QStringLiteral("/loop-a"));
            QFile::link(home + QStringLiteral("/loop-a"), home + QStringLiteral("/loop-b"));
            return home + QStringLiteral("/loop-a");
        }
        if (kind == QLatin1String("another user's")) {
            const QString path = scene.folder(QStringLiteral(".claude-theirs"));
            // Giving a folder away takes root, so for an ordinary user the row is reported as one
            // that cannot be made, and the test skips it.
            if (::geteuid() != 0 || ::chown(QFile::encodeName(path).constData(), 65534, 65534) != 0)
                return QStringLiteral("(cannot)");
            return path;
        }
        if (kind == QLatin1String("unreadable")) {
            // The folder exists and belongs to this user, but mode 0 grants no access, so the row
            // is kept apart from the missing one and from the one of another user.
            const QString path = scene.folder(QStringLiteral(".claude-shut"));
            ::chmod(QFile::encodeName(path).constData(), 0);
            return path;
        }
        // A row without a branch above gets this text, which is not an absolute path; unless its
        // expected reason is that one, the test fails and shows the gap.
        return QStringLiteral("(unknown kind)");
    }

    // One table for two tests, so that a kind of folder refused when found in a process is also
    // refused when the user adds it. The reason is what the log says, the sentence what add()
    // returns.
    static void badFolderRows(bool withSentences)
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        if (withSentences)
            QTest::addColumn<QString>("sentence");
        // Qt Test wants one value for each column, in the order the columns were added. The
        // sentence is therefore streamed under the same condition as its column was made.
        const auto row = [&](const char *kind, const char *reason, const QString &sentence) {
            auto &data = QTest::newRow(kind)
                << QString::fromUtf8(kind) << QString::fromUtf8(reason);
            if (withSentences)
                data << sentence;
        };
        row("relative", "it is not an absolute path",
            QStringLiteral("“%1” is not a full path; give the folder from / on."));
        // The one sentence without a %1, as there is no path to quote; addRefusesBadFolders()
        // allows for that.
        row("empty", "it is empty", QStringLiteral("Choose the folder of a Claude account."));
        // The path stands in this sentence twice, and a single arg() call fills both places, since
        // they bear the same number.
        row("missing", "it does not exist",
            QStringLiteral("“%1” does not exist. Run claude once with CLAUDE_CONFIG_DIR=%1, or "
                           "make the folder first."));
        row("file", "it is not a folder", QStringLiteral("“%1” is not a folder."));
        row("under a file", "it is not a folder", QStringLiteral("“%1” is not a folder."));
        row("link loop", "its links go round in a loop",
            QStringLiteral("“%1” is a loop of links that leads to no folder."));
        row("another user's", "it belongs to another user",
            QStringLiteral("“%1” belongs to another user."));
        row("unreadable", "this user cannot read it", QStringLiteral("You cannot read “%1”."));
    }

private Q_SLOTS:
    // The default account is listed although its folder was not made: it does not depend on what
    // is on the disk. The last member of a ClaudeFolder is true for the default and false for the
    // others.
    void onlyTheDefaultAtFirst()
    {
        Scene scene;
        const auto folders = scene.folders();
        const QList<ClaudeFolder> expected {{scene.defaultPath(), QStringLiteral("default"), true}};
        QCOMPARE(folders->folders(), expected);
        // A refresh with no claude process changes nothing and writes nothing.
        QVERIFY(!folders->refresh());
        // Merely asking must not leave a file behind; one appears when there is a list to
        // remember.
        QVERIFY(!QFile::exists(scene.preferencesPath()));
    }

    // Process 101 has no CLAUDE_CONFIG_DIR, so it uses the default account and adds nothing. The
    // second refresh must return false and emit no signal, as both announce a change and not the
    // mere presence of an account.
    void foundInAProcessEnvironment()
    {
        Scene scene;
        const QString work = scene.folder(QStringLiteral(".claude-work"));
        QVERIFY(scene.proc.add(claude(100, work)));
        QVERIFY(scene.proc.add(claude(101, std::nullopt)));
        const auto folders = scene.folders();
        QSignalSpy changed(folders.get(), &ClaudeFolders::changed);
        QVERIFY(folders->refresh());
        QCOMPARE(changed.size(), 1);
        const QList<ClaudeFolder> expected {{scene.defaultPath(), QStringLiteral("default"), true},
            {work, QStringLiteral("work"), false}};
        QCOMPARE(folders->folders(), expected);
        QVERIFY(!folders->refresh());
        QCOMPARE(changed.size(), 1);
        // Remembered at once, and nothing of the environment but the folder.
        QVERIFY(scene.preferences.isStored(QString(ClaudeFolders::rememberedKey), work));
        // Reads the raw file rather than asking Preferences, so a secret stored under any key
        // would be noticed.
        QVERIFY(!QString::fromUtf8(scene.home.read(QStringLiteral(".config/tolvane/tolvane.conf")))
                     .contains(QLatin1String("sk-secret")));
    }

    void whichProcessesCount_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("executable");
        QTest::addColumn<std::optional<uint>>("uid");
        QTest::addColumn<std::optional<uint>>("effectiveUid");
        QTest::addColumn<bool>("folderOfAnotherUser");
        QTest::addColumn<bool>("counts");
        // An absent id leaves it to the fake process to be one of this user; the rows that count
        // are built on it.
        const std::optional<uint> own;
        // Adding to the real id gives one that differs from it whoever runs the test. It goes into
        // the fake process as data and so needs no privilege, unlike the row that gives the folder
        // away.
        const std::optional<uint> other = ::getuid() + 1000;
        QTest::newRow("named claude")
            << QStringLiteral("claude") << QString() << own << own << false << true;
        // Node renames itself; the native build runs a file named for its version.
        QTest::newRow("running a file named claude")
            << QStringLiteral("node") << QStringLiteral("/usr/local/bin/claude") << own << own
            << false << true;
        // Linux appends " (deleted)" to the executable link of a process whose file was removed or
        // replaced. A running claude must still count after such an update.
        QTest::newRow("its file replaced by an update")
            << QStringLiteral("node") << QStringLiteral("/home/u/.local/bin/claude (deleted)")
            << own << own << false << true;
        QTest::newRow("another program") << QStringLiteral("bash") << QStringLiteral("/bin/bash")
                                         << own << own << false << false;
        // Neither the process name nor the file name may match by its beginning alone.
        QTest::newRow("a name like it")
            << QStringLiteral("claude-helper") << QStringLiteral("/opt/claude-helper") << own << own
            << false << false;
        QTest::newRow("another user's")
            << QStringLiteral("claude") << QString() << other << other << false << false;
        // Just the effective id differs here, so a check of the real id alone would let this one
        // through.
        QTest::newRow("run as another user")
            << QStringLiteral("claude") << QString() << own << other << false << false;
        QTest::newRow("listed as another user's")
            << QStringLiteral("claude") << QString() << own << own << true << false;
    }

    void whichProcessesCount()
    {
        QFETCH(QString, name);
        QFETCH(QString, executable);
        QFETCH(std::optional<uint>, uid);
        QFETCH(std::optional<uint>, effectiveUid);
        QFETCH(bool, folderOfAnotherUser);
        QFETCH(bool, counts);
        Scene scene;
        const QString work = scene.folder(QStringLiteral(".claude-work"));
        // The variable names a good folder in every row, so whether the folder is taken depends on
        // the process alone.
        QVERIFY(scene.proc.add({100, name, 1, 1000, uid, effectiveUid,
            QStringList {QStringLiteral("CLAUDE_CONFIG_DIR=") + work}}));
        if (!executable.isEmpty())
            QVERIFY(scene.proc.setExecutable(100, executable));
        // Here the ids written for the process are this user's and the owner of its folder is not,
        // which must be enough to pass it over.
        if (folderOfAnotherUser) {
            if (::geteuid() != 0)
                QSKIP("only root can give a folder to another user");
            QCOMPARE(
                ::chown(QFile::encodeName(scene.proc.root() + QStringLiteral("/100")).constData(),
                    65534, 65534),
                0);
        }
        const auto folders = scene.folders();
        // One flag decides both checks: refresh() reports a change exactly when the folder has
        // been listed.
        QCOMPARE(folders->refresh(), counts);
        QCOMPARE(pathsOf(folders->folders()).contains(work), counts);
    }

    void badFoldersPassedOverOnce_data() { badFolderRows(false); }

    // Two processes and three refreshes give one log line. The line must hold the reason and the
    // logging category, and nothing else out of the environment.
    void badFoldersPassedOverOnce()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        Scene scene;
        const QString value = badFolder(kind, scene);
        if (value == QLatin1String("(cannot)"))
            QSKIP("only root can give a folder to another user");
        // Made before the first refresh, since it has to be there when the folder is refused.
        const LogRecorder log;
        QVERIFY(scene.proc.add(claude(100, value)));
        const auto folders = scene.folders();
        QVERIFY(!folders->refresh());
        // The next claude started the same way, and the next refreshes, are no news.
        QVERIFY(scene.proc.add(claude(101, value)));
        QVERIFY(!folders->refresh());
        QVERIFY(!folders->refresh());
        QCOMPARE(pathsOf(folders->folders()), QStringList {scene.defaultPath()});
        QCOMPARE(log.count(kPassedOver), 1);
        QCOMPARE(log.count(reason), 1);
        QCOMPARE(log.count(QStringLiteral("tolvane.accounts: ") + kPassedOver), 1);
        QVERIFY2(!log.text().contains(QLatin1String("sk-secret")), qPrintable(log.text()));
    }

    // Claude makes its folder as it starts: one not there yet is looked for again while the
    // process runs, from what was read, not by reading the environment again.
    void missingFolderTakenOnceMade()
    {
        // The folder is missing for two refreshes and made before the third. The path cannot be
        // got from Scene::folder() at first, because that would make the folder.
        Scene scene;
        const QString path = scene.home.path() + QStringLiteral("/.claude-new");
        QVERIFY(scene.proc.add(claude(100, path)));
        OpenCounter opens;
        QVERIFY(opens.isValid() && opens.watch(scene.proc.root(), 100));
        const auto folders = scene.folders();
        QVERIFY(!folders->refresh());
        QVERIFY(!folders->refresh());
        // Makes the folder and also checks that the path given to the process was canonical
        // already; otherwise the search for it below would fail for a reason of its own.
        QCOMPARE(scene.folder(QStringLiteral(".claude-new")), path);
        QVERIFY(folders->refresh());
        QVERIFY(pathsOf(folders->folders()).contains(path));
        // One open over three refreshes: the later ones tried the remembered value again.
        QCOMPARE(countOf(opens.take(), QStringLiteral("environ")), 1);
    }

    // Six processes name the same folder in six ways: plain, by a link, with a dot segment, a
    // trailing slash, a double slash and a detour through x. They must give one account, under its
    // canonical path.
    void oneAccountForManyNames()
    {
        Scene scene;
        const QString work = scene.folder(QStringLiteral(".claude-work"));
        const QString link = scene.home.path() + QStringLiteral("/work-link");
        QVERIFY(QFile::link(work, link));
        const QString home = scene.home.path();
        const QStringList names {work, link, home + QStringLiteral("/./.claude-work"),
            work + QLatin1Char('/'), home + QStringLiteral("//.claude-work"),
            home + QStringLiteral("/x/../.claude-work")};
        // x has to be there before the refresh, as "x/.." cannot be resolved through a folder that
        // does not exist.
        QDir().mkpath(home + QStringLiteral("/x"));
        for (qsizetype i = 0; i < names.size(); ++i)
            QVERIFY(scene.proc.add(claude(qint32(100 + i), names.at(i))));
        const auto folders = scene.folders();
        QVERIFY(folders->refresh());
        QCOMPARE(pathsOf(folders->folders()), (QStringList {scene.defaultPath(), work}));
        // The user adding it by another name changes nothing.
        QSignalSpy changed(folders.get(), &ClaudeFolders::changed);
        // add() returns no value when it has nothing to object to, so asking for an account that
        // is listed already is not an error.
        QCOMPARE(folders->add(link), std::nullopt);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(folders->folders().size(), 2);
    }

    void defaultNamedAsConfigDir_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("defaultExists");
        QTest::addColumn<QString>("defaultLinksTo");
        QTest::newRow("its path") << QStringLiteral(".claude") << true << QString();
        QTest::newRow("trailing slash") << QStringLiteral(".claude/") << true << QString();
        QTest::newRow("dot segment") << QStringLiteral("./.claude") << true << QString();
        QTest::newRow("a link to it") << QStringLiteral("link-to-default") << true << QString();
        // With no folder there is no canonical path to compare, so the default has to be
        // recognised by its path as written.
        QTest::newRow("not made yet") << QStringLiteral(".claude") << false << QString();
        // ~/.claude kept elsewhere, its real place named.
        QTest::newRow("where ~/.claude links to")
            << QStringLiteral("dotfiles/claude") << false << QStringLiteral("dotfiles/claude");
    }

    // Whatever name a process or the user gives the default account, it must not turn up as a
    // second one, and it is not a bad folder either, so nothing is logged.
    void defaultNamedAsConfigDir()
    {
        QFETCH(QString, name);
        QFETCH(bool, defaultExists);
        QFETCH(QString, defaultLinksTo);
        Scene scene;
        const QString home = scene.home.path();
        if (defaultExists)
            scene.folder(QStringLiteral(".claude"));
        // In the rows where ~/.claude is not made by now, this link points at nothing for the
        // moment, which is allowed.
        QVERIFY(QFile::link(scene.defaultPath(), home + QStringLiteral("/link-to-default")));
        if (!defaultLinksTo.isEmpty()) {
            // The target is made while the arguments are worked out, before the link is. The list
            // must go on showing ~/.claude itself and not the place it leads to.
            QVERIFY(QFile::link(scene.folder(defaultLinksTo), scene.defaultPath()));
        }
        const LogRecorder log;
        QVERIFY(scene.proc.add(claude(100, home + QLatin1Char('/') + name)));
        const auto folders = scene.folders();
        QVERIFY(!folders->refresh());
        QCOMPARE(pathsOf(folders->folders()), QStringList {scene.defaultPath()});
        QCOMPARE(log.count(kPassedOver), 0);
        QCOMPARE(folders->add(home + QLatin1Char('/') + name), std::nullopt);
        QCOMPARE(folders->folders().size(), 1);
    }

    // The default takes one of the places. With the limit of 50 that the messages give, 49 of the
    // 60 folders fit and 11 are refused.
    void boundedAtMaxFolders()
    {
        Scene scene;
        const LogRecorder log;
        const int many = 60;
        for (int i = 0; i < many; ++i)
            QVERIFY(
                scene.proc.add(claude(100 + i, scene.folder(QStringLiteral(".claude-%1").arg(i)))));
        const auto folders = scene.folders();
        QVERIFY(folders->refresh());
        QCOMPARE(folders->folders().size(), ClaudeFolders::maxFolders);
        const QLatin1String full("Tolvane follows at most 50 accounts");
        // 60 - (50 - 1) = 11 lines, one for each folder that found no place.
        QCOMPARE(log.count(full), many - (ClaudeFolders::maxFolders - 1));
        QVERIFY(!folders->refresh());
        // The same count as before the second refresh: a folder refused for want of room is not
        // reported again.
        QCOMPARE(log.count(full), many - (ClaudeFolders::maxFolders - 1));
        QCOMPARE(folders->add(scene.folder(QStringLiteral("extra"))),
            QStringLiteral("Tolvane follows at most 50 Claude accounts; remove one first."));
        // The labels stay one each.
        QSet<QString> labels;
        for (const ClaudeFolder &folder : folders->folders())
            labels.insert(folder.label);
        // A set drops equal labels, so reaching the full size proves that no two accounts share
        // one.
        QCOMPARE(labels.size(), ClaudeFolders::maxFolders);
        // Removing one makes room for the user's.
        QCOMPARE(folders->remove(folders->folders().last().path), std::nullopt);
        QCOMPARE(folders->add(scene.folder(QStringLiteral("extra"))), std::nullopt);
        // What is added goes to the end of the list, in the place that was freed. No refresh runs
        // in between, so none of the folders refused before can take it first.
        QCOMPARE(folders->folders().last().path, scene.folder(QStringLiteral("extra")));
    }

    // The account of process 200 is found first and that of process 100 later, so the expected
    // order a, b, c is the order of finding. A list sorted by process id would put b first.
    void rememberedAcrossInstances()
    {
        Scene scene;
        const QString a = scene.folder(QStringLiteral(".claude-a"));
        const QString b = scene.folder(QStringLiteral(".claude-b"));
        const QString c = scene.folder(QStringLiteral("accounts/c"));
        QVERIFY(scene.proc.add(claude(200, a)));
        {
            const auto folders = scene.folders();
            QVERIFY(folders->refresh());
            QVERIFY(scene.proc.add(claude(100, b)));
            QVERIFY(folders->refresh());
            QCOMPARE(folders->add(c), std::nullopt);
            QCOMPARE(pathsOf(folders->folders()), (QStringList {scene.defaultPath(), a, b, c}));
        }
        // Their processes have ended; a new start on the file as it is on the disk.
        QVERIFY(scene.proc.remove(100));
        QVERIFY(scene.proc.remove(200));
        // Reads the file afresh, so what the new instance lists must have been written by the
        // first one and not just held in memory.
        Preferences again(scene.preferencesPath());
        const auto folders = scene.folders(&again);
        const QList<ClaudeFolder> expected {{scene.defaultPath(), QStringLiteral("default"), true},
            {a, QStringLiteral("a"), false}, {b, QStringLiteral("b"), false},
            {c, QStringLiteral("c"), false}};
        QCOMPARE(folders->folders(), expected);
        QVERIFY(!folders->refresh());
        // The one-shot call must agree with a long-lived instance on the same file, in paths,
        // labels and order.
        QCOMPARE(ClaudeFolders::known(scene.home.dirs(), &again, scene.proc.root()), expected);
    }

    // Its files may come back (a drive not mounted yet, a restore): it stays listed, and
    // nothing is said, until the user removes it.
    void rememberedFolderThatIsGone()
    {
        Scene scene;
        const QString work = scene.folder(QStringLiteral(".claude-work"));
        const auto folders = scene.folders();
        QCOMPARE(folders->add(work), std::nullopt);
        // Removed after add() has taken it; add() itself refuses a folder that does not exist.
        QVERIFY(QDir(work).removeRecursively());
        const LogRecorder log;
        QVERIFY(!folders->refresh());
        QVERIFY(pathsOf(folders->folders()).contains(work));
        Preferences again(scene.preferencesPath());
        const auto later = scene.folders(&again);
        QVERIFY(pathsOf(later->folders()).contains(work));
        QCOMPARE(log.count(kPassedOver), 0);
        // The folder is still gone, so it has no canonical path; remove() must find the entry by
        // the path that was remembered.
        QCOMPARE(later->remove(work), std::nullopt);
        QCOMPARE(pathsOf(later->folders()), QStringList {scene.defaultPath()});
    }

    // What is remembered is outside input too: a folder that became something else is passed
    // over and said once.
    void rememberedFolderThatBecameAFile()
    {
        Scene scene;
        const QString work = scene.folder(QStringLiteral(".claude-work"));
        // Three entries: a folder about to become a file, a relative path and the default account.
        // The first two are reported; the third is dropped without a word, as the default is
        // listed anyway.
        QVERIFY(!scene.preferences.set(QString(ClaudeFolders::rememberedKey),
            QStringList {work, QStringLiteral("relative"), scene.defaultPath()}));
        // The folder has to go first, as a file cannot be written under the name of an existing
        // folder.
        QVERIFY(QDir(work).removeRecursively());
        QVERIFY(scene.home.write(QStringLiteral(".claude-work"), "x"));
        const LogRecorder log;
        // No refresh follows: the remembered list is read and checked while the object is made, so
        // the recorder has to be there before it.
        const auto folders = scene.folders();
        QCOMPARE(pathsOf(folders->folders()), QStringList {scene.defaultPath()});
        QCOMPARE(log.count(QStringLiteral("it is not a folder")), 1);
        QCOMPARE(log.count(QStringLiteral("it is not an absolute path")), 1);
        QCOMPARE(log.count(kPassedOver), 2);
    }

    // A list that cannot be written holds for the run, and the cause is said once.
    void unsavedListSaidOnce()
    {
        if (!ScratchMounts::available())
            QSKIP("needs root, in a mount namespace of its own (privatemounts.sh)");
        Scene scene;
        const QString a = scene.folder(QStringLiteral(".claude-a"));
        const QString b = scene.folder(QStringLiteral(".claude-b"));
        const QString config = QFileInfo(scene.preferencesPath()).absolutePath();
        // The folder for the preferences must exist before it is made read-only, as it could not
        // be made afterwards.
        QVERIFY(QDir().mkpath(config));
        // Declared before the mount, so it also undoes it when a check below fails and returns
        // early. Declared after the scene, so it runs before the temporary home is cleaned away.
        const auto unmount = qScopeGuard(&ScratchMounts::unmountAll);
        QVERIFY(!ScratchMounts::makeReadOnly(config));
        const LogRecorder log;
        const auto folders = scene.folders();
        // Not being able to save is no refusal: the account is taken for this run and add()
        // reports no error.
        QCOMPARE(folders->add(a), std::nullopt);
        QVERIFY(scene.proc.add(claude(100, b)));
        QVERIFY(folders->refresh());
        QCOMPARE(pathsOf(folders->folders()), (QStringList {scene.defaultPath(), a, b}));
        // The list changed twice, by add() and by a process, and the cause is still logged once.
        QCOMPARE(log.count(QStringLiteral("The Claude accounts are not saved")), 1);
        QCOMPARE(log.count(QStringLiteral("read-only file system")), 1);
        QVERIFY(!QFile::exists(scene.preferencesPath()));
    }

    void removedNotTakenAgain()
    {
        Scene scene;
        const QString work = scene.folder(QStringLiteral(".claude-work"));
        QVERIFY(scene.proc.add(claude(100, work)));
        {
            // The block ends the first instance before the file is read again, so that two of them
            // do not work on one list.
            const auto folders = scene.folders();
            QVERIFY(folders->refresh());
            // Made after the refresh that found the folder, so the single signal it counts is the
            // one from remove().
            QSignalSpy changed(folders.get(), &ClaudeFolders::changed);
            QCOMPARE(folders->remove(work), std::nullopt);
            QCOMPARE(changed.size(), 1);
            QCOMPARE(pathsOf(folders->folders()), QStringList {scene.defaultPath()});
            // Neither from the process still running nor from one started later.
            QVERIFY(!folders->refresh());
            QVERIFY(scene.proc.add(claude(101, work)));
            QVERIFY(!folders->refresh());
        }
        Preferences again(scene.preferencesPath());
        {
            const auto folders = scene.folders(&again);
            QVERIFY(!folders->refresh());
            QCOMPARE(pathsOf(folders->folders()), QStringList {scene.defaultPath()});
            // What the user asks for outweighs the earlier removal: add() lists the folder again
            // and takes it off the removed ones.
            QCOMPARE(folders->add(work), std::nullopt);
            QCOMPARE(pathsOf(folders->folders()), (QStringList {scene.defaultPath(), work}));
        }
        Preferences third(scene.preferencesPath());
        QVERIFY(third.isStored(QString(ClaudeFolders::rememberedKey), work));
        // The key may be missing altogether once its last entry is gone; the empty QVariant then
        // gives an empty list, which passes as well.
        const QVariant removed
            = third.object(QString(ClaudeFolders::removedKey)).value_or(QVariant());
        QVERIFY(!removed.toStringList().contains(work));
    }

    void addRefusesBadFolders_data() { badFolderRows(true); }

    // A refused folder must leave no trace: no signal, no second account and no preferences file.
    void addRefusesBadFolders()
    {
        QFETCH(QString, kind);
        QFETCH(QString, sentence);
        Scene scene;
        const QString value = badFolder(kind, scene);
        if (value == QLatin1String("(cannot)"))
            QSKIP("only root can give a folder to another user");
        const auto folders = scene.folders();
        QSignalSpy changed(folders.get(), &ClaudeFolders::changed);
        // add() quotes the path as it was given. QString::arg() warns when there is no place to
        // fill, so the sentence without one is compared as it is.
        QCOMPARE(folders->add(value),
            sentence.contains(QLatin1String("%1")) ? sentence.arg(value) : sentence);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(folders->folders().size(), 1);
        QVERIFY(!QFile::exists(scene.preferencesPath()));
    }

    // The folder is added with a trailing slash and removed with "/." at its end, yet list and
    // preferences hold the plain canonical path. Two calls in the middle change nothing, so the
    // signal count stays at 1 until the removal makes it 2.
    void addAndRemove()
    {
        Scene scene;
        const QString work = scene.folder(QStringLiteral(".claude-work"));
        const auto folders = scene.folders();
        QSignalSpy changed(folders.get(), &ClaudeFolders::changed);
        QCOMPARE(folders->add(work + QLatin1Char('/')), std::nullopt);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(pathsOf(folders->folders()), (QStringList {scene.defaultPath(), work}));
        QVERIFY(scene.preferences.isStored(QString(ClaudeFolders::rememberedKey), work));
        // Listed already: what was asked holds, and nothing changes.
        QCOMPARE(folders->add(work), std::nullopt);
        QCOMPARE(folders->add(scene.defaultPath()), std::nullopt);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(folders->remove(work + QStringLiteral("/.")), std::nullopt);
        QCOMPARE(changed.size(), 2);
        QCOMPARE(pathsOf(folders->folders()), QStringList {scene.defaultPath()});
        // The removal is written down as well, so that a running process which names the folder
        // does not bring it back.
        QVERIFY(scene.preferences.isStored(QString(ClaudeFolders::removedKey), work));
    }

    void removeRefuses_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("sentence");
        const QString isDefault
            = QStringLiteral("“%1” is the default Claude account; it is always listed.");
        // The same sentence for a folder that exists but is not listed and for one that does not
        // exist: being in the list is what counts.
        const QString notListed = QStringLiteral("“%1” is not among the Claude accounts.");
        QTest::newRow("the default") << QStringLiteral(".claude") << isDefault;
        QTest::newRow("the default, another name") << QStringLiteral(".claude/") << isDefault;
        QTest::newRow("a folder not listed") << QStringLiteral(".claude-other") << notListed;
        QTest::newRow("a folder that never was") << QStringLiteral(".claude-none") << notListed;
    }

    void removeRefuses()
    {
        QFETCH(QString, name);
        QFETCH(QString, sentence);
        Scene scene;
        // Made so that "~/.claude/" leads to a real folder and is known as the default by another
        // name.
        scene.folder(QStringLiteral(".claude"));
        scene.folder(QStringLiteral(".claude-other"));
        const QString work = scene.folder(QStringLiteral(".claude-work"));
        const auto folders = scene.folders();
        QCOMPARE(folders->add(work), std::nullopt);
        const QString path = scene.home.path() + QLatin1Char('/') + name;
        // The sentence quotes the path the way the user gave it, trailing slash included, and not
        // its resolved form.
        QCOMPARE(folders->remove(path), sentence.arg(path));
        QCOMPARE(folders->folders().size(), 2);
    }

    void labels_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("label");
        const QByteArray signedIn = "{\"numStartups\": 4, \"oauthAccount\": {\"accountUuid\": "
                                    "\"u1\", \"emailAddress\": \"ann@example.org\"}}";
        const QString ann = QStringLiteral("ann@example.org");
        // In the folder column an empty text means the default account, in the file column that no
        // file is written.
        const QString none;
        // The default account's file lies in the home beside ~/.claude, while another account has
        // it inside its own folder.
        QTest::newRow("default, signed in")
            << none << QStringLiteral(".claude.json") << signedIn << ann;
        QTest::newRow("default, no file")
            << none << none << QByteArray() << QStringLiteral("default");
        QTest::newRow("default, file in its folder")
            << none << QStringLiteral(".claude/.claude.json") << signedIn << ann;
        QTest::newRow("default, signed out")
            << none << QStringLiteral(".claude.json") << QByteArray("{\"numStartups\": 4}")
            << QStringLiteral("default");
        QTest::newRow("work, signed in")
            << QStringLiteral(".claude-work") << QStringLiteral(".claude-work/.claude.json")
            << signedIn << ann;
        // The home's file is the default account's, not every account's.
        QTest::newRow("work, only the home's file")
            << QStringLiteral(".claude-work") << QStringLiteral(".claude.json") << signedIn
            << QStringLiteral("work");
        // This row and the two below show where a label comes from without an address: the last
        // part of the path, less a leading ".claude-", ".claude_" or "claude-". "accounts/acme"
        // has no such beginning and stays "acme".
        QTest::newRow("underscore") << QStringLiteral(".claude_personal") << none << QByteArray()
                                    << QStringLiteral("personal");
        QTest::newRow("no dot") << QStringLiteral("claude-x") << none << QByteArray()
                                << QStringLiteral("x");
        QTest::newRow("another name")
            << QStringLiteral("accounts/acme") << none << QByteArray() << QStringLiteral("acme");
        QTest::newRow("not JSON") << QStringLiteral(".claude-work")
                                  << QStringLiteral(".claude-work/.claude.json")
                                  << QByteArray("\x01\x02{{{") << QStringLiteral("work");
        // Not the content of a file: labels() takes this word as the sign to make a FIFO in its
        // place.
        QTest::newRow("a FIFO, passed over")
            << QStringLiteral(".claude-work") << QStringLiteral(".claude-work/.claude.json")
            << QByteArray("fifo") << QStringLiteral("work");
        // The JSON is valid and the spaces after it change nothing in it, so just the size limit
        // can keep the address out. The file is over that limit by the length of the JSON.
        QTest::newRow("over the limit")
            << QStringLiteral(".claude-work") << QStringLiteral(".claude-work/.claude.json")
            << signedIn + QByteArray(AccountEmail::maxFileBytes, ' ') << QStringLiteral("work");
        // The doubled backslashes leave the escapes for the JSON parser, which turns them into a
        // line break and a right-to-left override. Neither may reach the label, where a single
        // space stands for the two.
        QTest::newRow("control characters in the address")
            << QStringLiteral(".claude-work") << QStringLiteral(".claude-work/.claude.json")
            << QByteArray("{\"oauthAccount\":{\"emailAddress\":\"ann@example.org\\n\\u202eGRO\"}}")
            << QStringLiteral("ann@example.org GRO");
    }

    void labels()
    {
        QFETCH(QString, folder);
        QFETCH(QString, file);
        QFETCH(QByteArray, json);
        QFETCH(QString, label);
        Scene scene;
        scene.folder(QStringLiteral(".claude"));
        const QString path = folder.isEmpty() ? scene.defaultPath() : scene.folder(folder);
        if (json == "fifo") {
            // Opening a FIFO for reading in the usual way waits for a writer, and there is none
            // here, so a reader that did not look at the kind of file first would hang the test.
            QCOMPARE(
                ::mkfifo(QFile::encodeName(scene.home.path() + QLatin1Char('/') + file).constData(),
                    0600),
                0);
        } else if (!file.isEmpty()) {
            QVERIFY(scene.home.write(file, json));
        }
        // Made after the file is in place, so the default account's label must be right with no
        // refresh.
        const auto folders = scene.folders();
        // The default is in the list already; other folders have to be added first.
        if (!folder.isEmpty())
            QCOMPARE(folders->add(path), std::nullopt);
        QCOMPARE(labelOf(folders->folders(), path), label);
    }

    // A folder seen before its first sign-in gets its address when claude writes it.
    void labelFollowsTheSignIn()
    {
        Scene scene;
        const QString work = scene.folder(QStringLiteral(".claude-work"));
        const auto folders = scene.folders();
        QCOMPARE(folders->add(work), std::nullopt);
        QCOMPARE(labelOf(folders->folders(), work), QStringLiteral("work"));
        // Made after add(), so that it counts the label changes alone.
        QSignalSpy changed(folders.get(), &ClaudeFolders::changed);
        QVERIFY(scene.home.write(QStringLiteral(".claude-work/.claude.json"),
            "{\"oauthAccount\": {\"emailAddress\": \"bob@example.org\"}}"));
        // No process runs in this scene: a changed label is by itself a change that refresh()
        // reports.
        QVERIFY(folders->refresh());
        QCOMPARE(labelOf(folders->folders(), work), QStringLiteral("bob@example.org"));
        QVERIFY(!folders->refresh());
        // Signing out leaves a file without an address, and the label goes back to the one taken
        // from the folder name.
        QVERIFY(scene.home.write(QStringLiteral(".claude-work/.claude.json"), "{}"));
        QVERIFY(folders->refresh());
        QCOMPARE(labelOf(folders->folders(), work), QStringLiteral("work"));
        // One signal for the sign-in and one for the sign-out; the refresh between them emitted
        // none.
        QCOMPARE(changed.size(), 2);
    }

    // Labels are given in list order and the first holder keeps the plain one. The second "work"
    // adds the folder it lies in, "old". The second account of the same address adds its own short
    // name, "(mail)". The third would get "(mail)" again, which is taken, so it is numbered 2.
    void labelsTellCollisionsApart()
    {
        Scene scene;
        const QString work = scene.folder(QStringLiteral(".claude-work"));
        const QString oldWork = scene.folder(QStringLiteral("old/.claude-work"));
        const QString mail = scene.folder(QStringLiteral(".claude-mail"));
        const QString mailAgain = scene.folder(QStringLiteral("x/.claude-mail"));
        const QByteArray ann = "{\"oauthAccount\": {\"emailAddress\": \"ann@example.org\"}}";
        QVERIFY(scene.home.write(QStringLiteral(".claude.json"), ann));
        QVERIFY(scene.home.write(QStringLiteral(".claude-mail/.claude.json"), ann));
        QVERIFY(scene.home.write(QStringLiteral("x/.claude-mail/.claude.json"), ann));
        const auto folders = scene.folders();
        for (const QString &path : {work, oldWork, mail, mailAgain})
            QCOMPARE(folders->add(path), std::nullopt);
        const QStringList expected {QStringLiteral("ann@example.org"), QStringLiteral("work"),
            QStringLiteral("work (old)"), QStringLiteral("ann@example.org (mail)"),
            QStringLiteral("ann@example.org 2")};
        QStringList labels;
        for (const ClaudeFolder &folder : folders->folders())
            labels.append(folder.label);
        QCOMPARE(labels, expected);
    }

    // Each process is looked at once: a refresh with no new process reads no file of any.
    void eachProcessLookedAtOnce()
    {
        // Four processes are there at the start: 100 and 102 are claude, 101 is another program
        // and 103 belongs to another user. Folder b is named just by the two that do not count, so
        // it must not turn up in any of the lists below.
        Scene scene;
        const QString a = scene.folder(QStringLiteral(".claude-a"));
        const QString b = scene.folder(QStringLiteral(".claude-b"));
        const QString c = scene.folder(QStringLiteral(".claude-c"));
        const QString d = scene.folder(QStringLiteral(".claude-d"));
        QVERIFY(scene.proc.add(claude(100, a)));
        // Its environment names a folder, but it is no claude: never read.
        QVERIFY(scene.proc.add({101, QStringLiteral("bash"), 1, 1000, {}, {},
            QStringList {QStringLiteral("CLAUDE_CONFIG_DIR=") + b}}));
        QVERIFY(scene.proc.add(claude(102, std::nullopt)));
        QVERIFY(scene.proc.add({103, QStringLiteral("claude"), 1, 1000, ::getuid() + 1000, {},
            QStringList {QStringLiteral("CLAUDE_CONFIG_DIR=") + b}}));
        OpenCounter opens;
        QVERIFY(opens.isValid());
        for (const qint32 pid : {100, 101, 102, 103})
            QVERIFY(opens.watch(scene.proc.root(), pid));
        const auto folders = scene.folders();

        QVERIFY(folders->refresh());
        // take() empties the queue, so each count below covers what happened since the one before
        // it.
        QMap<QString, int> opened = opens.take();
        QCOMPARE(opened.value(QStringLiteral("100/environ")), 1);
        QCOMPARE(opened.value(QStringLiteral("102/environ")), 1);
        // Two in all, those of 100 and 102: the environments of 101 and 103 were left closed.
        QCOMPARE(countOf(opened, QStringLiteral("environ")), 2);
        // One for each of the four, the two that do not count included.
        QCOMPARE(countOf(opened, QStringLiteral("stat")), 4);
        QCOMPARE(pathsOf(folders->folders()), (QStringList {scene.defaultPath(), a}));

        QVERIFY(!folders->refresh());
        QVERIFY(!folders->refresh());
        opened = opens.take();
        QVERIFY2(opened.isEmpty(), qPrintable(QStringList(opened.keys()).join(u' ')));

        // A new process: only its files are read.
        QVERIFY(scene.proc.add(claude(104, c)));
        // Watched after the fake has written the files, so the opens counted are those of the
        // refresh.
        QVERIFY(opens.watch(scene.proc.root(), 104));
        QVERIFY(folders->refresh());
        opened = opens.take();
        QCOMPARE(opened.value(QStringLiteral("104/environ")), 1);
        QCOMPARE(countOf(opened, QStringLiteral("environ")), 1);
        QCOMPARE(countOf(opened, QStringLiteral("stat")), 1);

        // The same process whose folder the kernel made again: its start time tells, and its
        // environment is not read again.
        QVERIFY(touchFolder(scene.proc, 102, 1'000'000));
        QVERIFY(!folders->refresh());
        opened = opens.take();
        QCOMPARE(opened.value(QStringLiteral("102/stat")), 1);
        QCOMPARE(countOf(opened, QStringLiteral("environ")), 0);

        // A later process under the id of one that ended: read as the new one it is.
        QVERIFY(scene.proc.remove(100));
        // A start of 2000 instead of 1000 is what makes this another process under the old id.
        QVERIFY(scene.proc.add(claude(100, d, 2000)));
        QVERIFY(touchFolder(scene.proc, 100, 2'000'000));
        QVERIFY(opens.watch(scene.proc.root(), 100));
        QVERIFY(folders->refresh());
        opened = opens.take();
        QCOMPARE(opened.value(QStringLiteral("100/environ")), 1);
        // Folder a stays although its process has ended: an account is not tied to the process it
        // was found in.
        QCOMPARE(pathsOf(folders->folders()), (QStringList {scene.defaultPath(), a, c, d}));

        // Ended processes are forgotten; one under a freed id is new.
        QVERIFY(scene.proc.remove(104));
        // This refresh sees that 104 is gone and forgets it. That is why the process added next
        // counts as new without its folder times being changed.
        QVERIFY(!folders->refresh());
        QVERIFY(scene.proc.add(claude(104, c, 3000)));
        QVERIFY(opens.watch(scene.proc.root(), 104));
        // False although a new process was read: folder c, which it names, is in the list already.
        // The count below shows that its environment was opened all the same.
        QVERIFY(!folders->refresh());
        QCOMPARE(opens.take().value(QStringLiteral("104/environ")), 1);
    }

    // A process that has just started may not be claude yet: a shell about to exec it, or node
    // that renames itself once Claude Code has loaded. It is looked at again while young, and
    // an old one is not.
    void youngProcessLookedAtAgain_data()
    {
        QTest::addColumn<bool>("young");
        QTest::newRow("young") << true;
        QTest::newRow("old") << false;
    }

    void youngProcessLookedAtAgain()
    {
        QFETCH(bool, young);
        Scene scene;
        const QString work = scene.folder(QStringLiteral(".claude-work"));
        // Start times are in clock ticks since boot, so the current tick is a process that started
        // just now and 1000 one that started soon after boot.
        const quint64 start = young ? ProcessTree::ticksSinceBoot() : 1000;
        FakeProc::Process node {100, QStringLiteral("node"), 1, start, {}, {},
            QStringList {QStringLiteral("CLAUDE_CONFIG_DIR=") + work}};
        QVERIFY(scene.proc.add(node));
        const auto folders = scene.folders();
        // The name is still "node", so neither row finds anything; the difference shows at the
        // next refresh.
        QVERIFY(!folders->refresh());
        node.name = kClaudeName;
        // Same id, same start time, another name: the process itself has become claude. Just the
        // young one is looked at again, so just there the folder is found.
        QVERIFY(scene.proc.add(node));
        QCOMPARE(folders->refresh(), young);
        QCOMPARE(pathsOf(folders->folders()).contains(work), young);
    }

    // At most maxExaminedPerRefresh new processes per refresh; the rest at the next.
    void examinesABoundedNumberPerRefresh()
    {
        Scene scene;
        OpenCounter opens;
        QVERIFY(opens.isValid());
        // 76 more than one refresh may look at, so the second one has a part of the limit to do
        // and the third nothing.
        const int many = int(ClaudeFolders::maxExaminedPerRefresh) + 76;
        for (int i = 0; i < many; ++i) {
            QVERIFY(
                scene.proc.add({1000 + i, QStringLiteral("bash"), 1, 1000, {}, {}, QStringList()}));
            QVERIFY(opens.watch(scene.proc.root(), 1000 + i));
        }
        const auto folders = scene.folders();
        folders->refresh();
        // Looking at a process opens its stat once, so this count is the number of processes
        // looked at. The three refreshes give the limit, then 76, then 0: nothing is left out and
        // nothing is done twice.
        QCOMPARE(countOf(opens.take(), QStringLiteral("stat")),
            int(ClaudeFolders::maxExaminedPerRefresh));
        folders->refresh();
        QCOMPARE(countOf(opens.take(), QStringLiteral("stat")), 76);
        folders->refresh();
        QCOMPARE(countOf(opens.take(), QStringLiteral("stat")), 0);
    }

    // A one-shot command gets the whole list at once, every process looked at.
    void knownLooksAtEveryProcess()
    {
        Scene scene;
        OpenCounter opens;
        QVERIFY(opens.isValid());
        // Twice what one refresh looks at, and the claude process comes on top with the highest
        // id, so a single bounded pass could not be sure to reach it.
        const int many = int(ClaudeFolders::maxExaminedPerRefresh) * 2;
        for (int i = 0; i < many; ++i) {
            QVERIFY(
                scene.proc.add({1000 + i, QStringLiteral("bash"), 1, 1000, {}, {}, QStringList()}));
            QVERIFY(opens.watch(scene.proc.root(), 1000 + i));
        }
        const QString work = scene.folder(QStringLiteral(".claude-work"));
        QVERIFY(scene.proc.add(claude(1000 + many, work)));
        QVERIFY(opens.watch(scene.proc.root(), 1000 + many));
        const QList<ClaudeFolder> folders
            = ClaudeFolders::known(scene.home.dirs(), &scene.preferences, scene.proc.root());
        QCOMPARE(pathsOf(folders), (QStringList {scene.defaultPath(), work}));
        const QMap<QString, int> opened = opens.take();
        QCOMPARE(countOf(opened, QStringLiteral("stat")), many + 1);
        // However many rounds the call needs, it must not open a file of a process a second time.
        for (auto it = opened.cbegin(); it != opened.cend(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
        // And it remembers what it found.
        QVERIFY(scene.preferences.isStored(QString(ClaudeFolders::rememberedKey), work));
    }

    // The real /proc: a copy of sleep named claude, started with CLAUDE_CONFIG_DIR, is found;
    // the same environment in a program of another name is not.
    void realClaudeProcess()
    {
        Scene scene;
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        // Linux names a process after the file it runs, so the copy is called claude both by its
        // name and by its executable.
        const QString executable = bin.filePath(kClaudeName);
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), executable));
        // The copy must be executable for its owner to be started at all.
        QVERIFY(QFile::setPermissions(executable, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const QString work = scene.folder(QStringLiteral(".claude-real"));
        const QString other = scene.folder(QStringLiteral(".claude-sleep"));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("CLAUDE_CONFIG_DIR"), work);
        QProcess claudeProcess;
        claudeProcess.setProcessEnvironment(environment);
        claudeProcess.start(executable, {QStringLiteral("300")});
        // The first process was handed its own copy of the environment, so changing this one now
        // affects just the second.
        environment.insert(QStringLiteral("CLAUDE_CONFIG_DIR"), other);
        QProcess sleepProcess;
        sleepProcess.setProcessEnvironment(environment);
        sleepProcess.start(QStringLiteral("/bin/sleep"), {QStringLiteral("300")});
        QVERIFY(claudeProcess.waitForStarted());
        QVERIFY(sleepProcess.waitForStarted());
        // Taken while the processes run, because QProcess gives 0 as the id once they have
        // finished.
        const qint64 claudePid = claudeProcess.processId();
        const qint64 sleepPid = sleepProcess.processId();

        // No process root is given here, so the default one is used, the real /proc.
        ClaudeFolders folders(scene.home.dirs(), &scene.preferences);
        // The comma makes each try refresh first and then look. Several tries may be needed, as a
        // refresh looks at a limited number of new processes and the machine may run many. It
        // looks for the one folder and not for an exact list, since the user's own claude
        // processes can be found too.
        QTRY_VERIFY_WITH_TIMEOUT(
            (folders.refresh(), pathsOf(folders.folders()).contains(work)), 10000);
        QVERIFY(!pathsOf(folders.folders()).contains(other));
        QCOMPARE(labelOf(folders.folders(), work), QStringLiteral("real"));

        // Ends them now instead of after their 300 seconds; waiting for both makes sure they have
        // left /proc before the last refresh.
        QCOMPARE(::kill(pid_t(claudePid), SIGKILL), 0);
        QCOMPARE(::kill(pid_t(sleepPid), SIGKILL), 0);
        QVERIFY(claudeProcess.waitForFinished());
        QVERIFY(sleepProcess.waitForFinished());
        // Gone, and still listed.
        folders.refresh();
        QVERIFY(pathsOf(folders.folders()).contains(work));
    }

private:
    const QString kClaudeName = QStringLiteral("claude");
};

// Starts without a graphical application, so the tests need no display. The moc file is included
// below because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestClaudeFolders)
#include "tst_claudefolders.moc"
