#include "sessiontestdata.h"
#include "testhome.h"

#include "claude/claudepaths.h"
#include "platform/boundedfile.h"
#include "sessions/sessionscanner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <tuple>

using namespace SessionTestData;

namespace {

// Passed to every scan in place of the real clock, so a record cannot leave the time window just
// because the test runs slowly. File times still come from the real clock.
const QDateTime kNow(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);

// Milliseconds since the epoch, as the records hold them: msAgo(60) is 60000 below the value for
// kNow. A negative argument gives a time after kNow.
double msAgo(double seconds)
{
    return double(kNow.toMSecsSinceEpoch()) - seconds * 1000.0;
}

// A home that random steps keep changing, with the record files, folders and processes they
// change. Every step is a change a real home sees, or one of the oddities bad input brings.
class Playground
{
public:
    explicit Playground(quint32 seed)
        : m_random(seed)
        , m_paths(m_home.dirs())
    {
        QDir().mkpath(m_paths.sessionsDir());
        QDir().mkpath(secondAccount() + QStringLiteral("/sessions"));
        QDir().mkpath(m_paths.desktopRecordsDir());
        for (int i = 0; i < 6; ++i) {
            auto process = std::make_unique<QProcess>();
            process->start(QStringLiteral("sleep"), {QStringLiteral("1000")});
            process->waitForStarted();
            m_processes.push_back(std::move(process));
        }
        for (int i = 0; i < 12; ++i)
            m_ids.append(QStringLiteral("id-%1").arg(i));
    }

    ~Playground()
    {
        // kill() only sends the signal, so the wait is needed to let the process end before its
        // QProcess is destroyed. For one that endProcess() already stopped there is nothing left
        // to wait for.
        for (auto &process : m_processes) {
            process->kill();
            process->waitForFinished();
        }
    }

    const ClaudePaths &paths() const { return m_paths; }
    // Another account's config folder, as CLAUDE_CONFIG_DIR names one.
    QString secondAccount() const { return m_home.path() + QStringLiteral("/.claude-work"); }
    const QHash<QString, HookEvent> &hooks() const { return m_hooks; }

    // One random change; returns what it did, for the failure message. `midway` is called in
    // the middle of the changes that come in two parts.
    QString step(const std::function<void()> &midway)
    {
        // The draw is 0 to 15. Cases 0, 1 and the default 15 write a record, so that happens three
        // times in sixteen, and each other change once in sixteen.
        switch (m_random.bounded(16)) {
        case 0:
        case 1:
            return write(randomRecordPath(), randomRecord());
        case 2:
            return rewriteSameSize(randomExisting());
        case 3:
            return replaceByRename(randomRecordPath());
        case 4:
            return remove(randomExisting());
        case 5:
            return touch(randomExisting());
        case 6:
            // Either an object that breaks off or a valid array. Neither is a JSON object, so the
            // row that the file gave before must go.
            return write(randomExisting(), m_random.bounded(2) ? "{\"sessionId\": " : "[1, 2]");
        case 7:
            return removeFolder();
        case 8:
            return endProcess();
        case 9:
            return turnIntoFolder(randomExisting());
        case 10:
            return turnIntoFifo(randomRecordPath());
        case 11:
            return linkFolderLoop();
        case 12:
            return linkRecord();
        case 13:
            return hookEvent();
        case 14:
            return rewriteTwiceInOneTick(randomExisting(), midway);
        default:
            return write(randomRecordPath(), randomRecord());
        }
    }

private:
    // Records 0 to 5 in the default account's folder, the others in the second account's.
    QString sessionsFile(int n) const
    {
        const QString folder
            = n < 6 ? m_paths.sessionsDir() : secondAccount() + QStringLiteral("/sessions");
        return folder + QStringLiteral("/%1.json").arg(n);
    }

    QString randomRecordPath()
    {
        if (m_random.bounded(3) == 0)
            return sessionsFile(int(m_random.bounded(9)));
        static const char *folders[] = {"", "/a", "/a/b", "/c", "/c/d/e"};
        return m_paths.desktopRecordsDir() + QString::fromLatin1(folders[m_random.bounded(5)])
            + QStringLiteral("/local_%1.json").arg(m_random.bounded(10));
    }

    QString randomExisting()
    {
        QStringList files;
        for (const QString &root : {m_paths.sessionsDir(),
                 secondAccount() + QStringLiteral("/sessions"), m_paths.desktopRecordsDir()}) {
            QDir dir(root);
            const auto found = dir.entryInfoList(QDir::Files | QDir::System | QDir::Hidden);
            for (const QFileInfo &info : found)
                files.append(info.filePath());
            for (const char *sub : {"a", "a/b", "c", "c/d/e"}) {
                const QDir inner(root + QLatin1Char('/') + QLatin1String(sub));
                for (const QFileInfo &info :
                    inner.entryInfoList(QDir::Files | QDir::System | QDir::Hidden))
                    files.append(info.filePath());
            }
        }
        return files.isEmpty() ? randomRecordPath() : files.at(m_random.bounded(files.size()));
    }

    QByteArray randomRecord()
    {
        const QString id = m_ids.at(m_random.bounded(m_ids.size()));
        // Recent times, and one in three about a day old, either side of the window, so records
        // come and go as they change; one in four on a round minute, so that records tie on
        // their time and their walk order decides.
        double age = double(m_random.bounded(3)) * 60000.0
            + (m_random.bounded(4) == 0 ? 0.0 : double(m_random.bounded(40000)));
        if (m_random.bounded(3) == 0)
            age += 86400.0 * 1000.0;
        if (m_random.bounded(3) == 0) {
            const auto &process = m_processes.at(m_random.bounded(qsizetype(m_processes.size())));
            QJsonObject changes {
                {QStringLiteral("status"),
                    m_random.bounded(2) ? QStringLiteral("busy") : QStringLiteral("idle")},
                {QStringLiteral("statusUpdatedAt"), msAgo(age)}};
            if (m_random.bounded(2))
                changes.insert(QStringLiteral("hostSessionId"), id);
            return compact(liveRecord(process->processId(), id, changes));
        }
        return compact({{QStringLiteral("sessionId"), id},
            {QStringLiteral("cliSessionId"), m_ids.at(m_random.bounded(m_ids.size()))},
            {QStringLiteral("title"), QStringLiteral("Title %1").arg(m_random.bounded(100))},
            {QStringLiteral("cwd"), QStringLiteral("/home/alex/work/p%1").arg(m_random.bounded(5))},
            {QStringLiteral("lastActivityAt"), msAgo(age)},
            {QStringLiteral("turnOpenAt"), msAgo(age + m_random.bounded(200) - 100)},
            {QStringLiteral("lastTurnEdgeAt"), msAgo(age)},
            {QStringLiteral("isArchived"), m_random.bounded(8) == 0},
            {QStringLiteral("remoteControlUserEnabled"), m_random.bounded(2) == 0},
            {QStringLiteral("bridgeSessionIds"),
                QJsonArray {QStringLiteral("b%1").arg(m_random.bounded(9))}}});
    }

    QString write(const QString &path, const QByteArray &bytes)
    {
        // QFileInfo follows links, so a link to a regular file passes and its target is written. A
        // FIFO exists but is no regular file; it is skipped because opening it for writing could
        // block without a reader.
        QFileInfo info(path);
        if (info.isDir() || (info.exists() && !info.isFile()))
            return QStringLiteral("skip write over %1").arg(path);
        writeFile(path, bytes);
        return QStringLiteral("write %1 (%2 bytes)").arg(path).arg(bytes.size());
    }

    // The same length, one character changed: only the times tell the change.
    QString rewriteSameSize(const QString &path)
    {
        QFile file(path);
        // The test for a regular file comes first, so a FIFO is never opened here. ReadWrite does
        // not truncate, so the bytes can be read and then written over in place.
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadWrite))
            return QStringLiteral("skip same-size rewrite of %1").arg(path);
        QByteArray bytes = file.readAll();
        const qsizetype at = bytes.indexOf("Title ");
        if (at < 0)
            return QStringLiteral("skip same-size rewrite of %1").arg(path);
        // "Title " is six bytes long, so this is the first digit of the number: "Title 42" can
        // become "Title 72". The draw may also give the same digit again, and then only the times
        // change.
        bytes[at + 6] = char('0' + m_random.bounded(10));
        file.seek(0);
        file.write(bytes);
        return QStringLiteral("same-size rewrite of %1").arg(path);
    }

    // Two writes of the same size within a moment, read in between: the second may keep the
    // first's times, so only knowing the read came too soon after a write tells the change.
    QString rewriteTwiceInOneTick(const QString &path, const std::function<void()> &midway)
    {
        const QString first = rewriteSameSize(path);
        // The first rewrite has closed its file by now, so its bytes are there to read. This runs
        // even if that rewrite was skipped.
        midway();
        rewriteSameSize(path);
        return first + QStringLiteral(", read, and again");
    }

    // The path gets a different file in one move, with no moment in which it is missing. A link or
    // FIFO at the path is itself replaced, and a link's target stays as it was.
    QString replaceByRename(const QString &path)
    {
        if (QFileInfo(path).isDir())
            return QStringLiteral("skip rename over folder %1").arg(path);
        const QString temporary = path + QStringLiteral(".tmp");
        writeFile(temporary, randomRecord());
        ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData());
        return QStringLiteral("replace by rename %1").arg(path);
    }

    QString remove(const QString &path)
    {
        QFile::remove(path);
        return QStringLiteral("remove %1").arg(path);
    }

    // The first entry is the access time, the second the modification time. Half the draws set the
    // latter to 1000000000 seconds after the epoch, in 2001, so a changed file can look older than
    // before. With flags of 0 a link is followed to its target.
    QString touch(const QString &path)
    {
        // Now, or a time long past: neither changes the content.
        const struct timespec times[2] = {{0, UTIME_NOW},
            m_random.bounded(2) ? timespec {0, UTIME_NOW} : timespec {1000000000, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
        return QStringLiteral("touch %1").arg(path);
    }

    QString removeFolder()
    {
        static const char *folders[] = {"/a", "/a/b", "/c", "/c/d"};
        // Now and then an account's whole sessions folder.
        const QString path = m_random.bounded(5) == 0
            ? secondAccount() + QStringLiteral("/sessions")
            : m_paths.desktopRecordsDir() + QString::fromLatin1(folders[m_random.bounded(4)]);
        QDir(path).removeRecursively();
        QFile::remove(path); // a link that stood in its place
        return QStringLiteral("remove folder %1").arg(path);
    }

    QString endProcess()
    {
        auto &process = m_processes.at(m_random.bounded(qsizetype(m_processes.size())));
        if (process->state() == QProcess::NotRunning)
            return QStringLiteral("skip: process already ended");
        // No file changes here, and records written earlier still name this process. The kept scan
        // must notice the exit by looking at the process itself. The wait also collects the ended
        // child, whose id would otherwise stay in use.
        process->kill();
        process->waitForFinished();
        return QStringLiteral("end process %1").arg(process->processId());
    }

    // Leaves a folder with a name like a record's and a valid record inside it. write(),
    // replaceByRename() and turnIntoFifo() skip such a path from then on, until its parent folder
    // is removed.
    QString turnIntoFolder(const QString &path)
    {
        QFile::remove(path);
        QDir().mkpath(path);
        writeFile(path + QStringLiteral("/local_inside.json"), randomRecord());
        return QStringLiteral("turn %1 into a folder").arg(path);
    }

    // A plain open for reading waits on a FIFO until a writer comes, and none does here. A scan
    // that opened it that way would hang.
    QString turnIntoFifo(const QString &path)
    {
        if (QFileInfo(path).isDir())
            return QStringLiteral("skip fifo over folder %1").arg(path);
        // mkfifo() fails if the path exists, so the old file goes first. The parent folder may be
        // missing after removeFolder(), so it is made again.
        QFile::remove(path);
        QDir().mkpath(QFileInfo(path).absolutePath());
        ::mkfifo(QFile::encodeName(path).constData(), 0600);
        return QStringLiteral("turn %1 into a FIFO").arg(path);
    }

    // /c/loop points back to /c, so a walk that followed folder links would meet the same records
    // again as /c/loop, /c/loop/loop and so on.
    QString linkFolderLoop()
    {
        const QString path = m_paths.desktopRecordsDir() + QStringLiteral("/c/loop");
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::remove(path);
        QFile::link(m_paths.desktopRecordsDir() + QStringLiteral("/c"), path);
        return QStringLiteral("link loop at %1").arg(path);
    }

    // A record reached through a link to a file outside the folder, which is then changed.
    QString linkRecord()
    {
        const QString target = m_home.path() + QStringLiteral("/elsewhere/record.json");
        writeFile(target, randomRecord());
        const QString path = m_paths.desktopRecordsDir() + QStringLiteral("/local_linked.json");
        // When the link already stands, only its target has changed. The link and the folder that
        // holds it stay the same, so looking at those alone would miss the change.
        if (!QFileInfo(path).isSymLink()) {
            QFile::remove(path);
            QFile::link(target, path);
        }
        return QStringLiteral("write %1 behind the link %2").arg(target, path);
    }

    QString hookEvent()
    {
        const QString id = m_ids.at(m_random.bounded(m_ids.size()));
        static const SessionState states[]
            = {SessionState::needsInput, SessionState::running, SessionState::complete};
        // Replaces any earlier event for the same id. No file changes, so a scan that looked only
        // for changed files would keep the old state.
        m_hooks.insert(id,
            HookEvent {id, states[m_random.bounded(3)], QStringLiteral("detail"),
                Time::addSeconds(kNow, -double(m_random.bounded(100000))),
                m_random.bounded(2) == 0});
        return QStringLiteral("hook event for %1").arg(id);
    }

    QRandomGenerator m_random;
    // Stands before m_paths because the constructor builds m_paths from m_home.dirs(), and members
    // are made in the order of their declaration.
    TestHome m_home;
    ClaudePaths m_paths;
    // Held by pointer because a QProcess can be neither copied nor moved, which a vector of plain
    // values would need.
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QStringList m_ids;
    QHash<QString, HookEvent> m_hooks;
};

// An unset, empty or non-numeric variable gives the fallback. A value of 0 is returned as 0, which
// the caller below treats as no seed chosen.
quint32 seedFromEnvironment(quint32 fallback)
{
    bool ok = false;
    const quint32 seed = qEnvironmentVariable("TOLVANE_SEED").toUInt(&ok);
    return ok ? seed : fallback;
}

} // namespace

class TestScanCache : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // After every random change the kept scan gives the rows a fresh read of the same files
    // gives. TOLVANE_SEED replays one seed.
    void cachedEqualsFresh_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("steps");
        QTest::addColumn<bool>("watched");
        QTest::addColumn<bool>("trustReads");
        QTest::addColumn<int>("slice");
        const quint32 chosen = seedFromEnvironment(0);
        // Trusting every read at once takes away the guard against rewrites in one clock tick,
        // so that only the watch events and the file identities keep the records right. A slice
        // makes the first reading take many calls, with changes coming in between; the scanner
        // is then made anew every 50 steps, so that it reads a full home in slices again.
        for (const auto &[watched, trust, slice, mode] : {std::tuple {true, false, 0, "watched"},
                 std::tuple {true, true, 0, "watched, reads trusted"},
                 std::tuple {false, false, 0, "listed every time"},
                 std::tuple {false, true, 0, "listed every time, reads trusted"},
                 std::tuple {true, false, 3, "watched, first reading in slices"},
                 std::tuple {false, true, 2, "listed every time, first reading in slices"}}) {
            if (chosen) {
                QTest::addRow("seed %u, %s", chosen, mode)
                    << chosen << 400 << watched << trust << slice;
                continue;
            }
            for (const quint32 seed : {1u, 2u, 20261216u})
                QTest::addRow("seed %u, %s", seed, mode)
                    << seed << 300 << watched << trust << slice;
        }
    }

    void cachedEqualsFresh()
    {
        QFETCH(quint32, seed);
        QFETCH(int, steps);
        QFETCH(bool, watched);
        QFETCH(bool, trustReads);
        QFETCH(int, slice);
        Playground home(seed);
        SessionCacheOptions options;
        options.watchFolders = watched;
        options.settleNs = trustReads ? 0 : FileIdentity::defaultSettleNs;
        if (slice > 0)
            options.firstScanSlice = slice;
        const auto make = [&] {
            auto scanner = std::make_unique<SessionScanner>(
                home.paths(), QStringLiteral("https://claude.ai"), options);
            scanner->setAccounts({home.paths().claudeDir(), home.secondAccount()});
            return scanner;
        };
        std::unique_ptr<SessionScanner> cached = make();
        const double window = 86400 + 60; // the random times straddle it
        QStringList done;
        const auto scan = [&] { cached->scan(home.hooks(), window, 60, kNow); };
        for (int i = 0; i < steps; ++i) {
            if (slice > 0 && i % 50 == 49) {
                cached = make();
                done.append(QStringLiteral("a new scanner"));
                // Changes while the first reading is under way, each followed by a slice or a
                // scan of what has been read so far.
                for (int call = 0; !cached->isComplete(); ++call) {
                    QVERIFY2(call < 1000, "the first reading never ends");
                    done.append(home.step(scan));
                    if (call % 3 == 0)
                        scan();
                    else
                        cached->readMore();
                }
            }
            done.append(home.step(scan));
            // At the limit, and at a limit that leaves most records out, so that which ones
            // make it (and whose texts are read again) is ranked from the index alone.
            for (const int limit : {60, 4}) {
                const QList<SessionInfo> kept = cached->scan(home.hooks(), window, limit, kNow);
                const QList<SessionInfo> fresh
                    = cached->referenceScan(home.hooks(), window, limit, kNow);
                if (kept != fresh) {
                    qWarning("seed %u, step %d, limit %d; the steps so far:\n%s", seed, i, limit,
                        qPrintable(done.join(QLatin1Char('\n'))));
                }
                QCOMPARE(kept, fresh);
            }
        }
    }

    // The point of keeping: a refresh with nothing changed reads nothing, and one changed
    // record is read once. A file read within moments of its last write is read again until
    // its times are old enough to show any later rewrite.
    void unchangedFilesAreNotReadAgain()
    {
        TestHome home;
        const ClaudePaths paths(home.dirs());
        const auto put = [&](int i, const QString &id) {
            return writeFile(
                paths.desktopRecordsDir() + QStringLiteral("/%1/local_%2.json").arg(i % 4).arg(i),
                compact({{QStringLiteral("sessionId"), id},
                    {QStringLiteral("lastActivityAt"), msAgo(60)}}));
        };
        for (int i = 0; i < 50; ++i)
            QVERIFY(put(i, QStringLiteral("s%1").arg(i)));
        SessionScanner scanner(paths);
        QCOMPARE(scanner.scan({}, 86400, 60, kNow).size(), 50);
        QCOMPARE(scanner.filesRead(), 50);
        scanner.scan({}, 86400, 60, kNow);
        QCOMPARE(scanner.filesRead(), 100);
        // The files' own times must age past the settling span: a real interval, since the
        // kernel sets them and the span is the point here. Waited for by the scanner's measure.
        const auto settled = [&] {
            for (int i = 0; i < 50; ++i) {
                struct stat info
                {
                };
                const QByteArray name = QFile::encodeName(paths.desktopRecordsDir()
                    + QStringLiteral("/%1/local_%2.json").arg(i % 4).arg(i));
                if (::stat(name.constData(), &info) != 0
                    || !FileIdentity::of(info).isSettled(FileClock::nowNs()))
                    return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        scanner.scan({}, 86400, 60, kNow);
        QCOMPARE(scanner.filesRead(), 150);
        scanner.scan({}, 86400, 60, kNow);
        scanner.scan({}, 86400, 60, kNow, true);
        QCOMPARE(scanner.filesRead(), 150);

        QVERIFY(put(2, QStringLiteral("renamed")));
        const QList<SessionInfo> rows = scanner.scan({}, 86400, 60, kNow);
        QCOMPARE(scanner.filesRead(), 151);
        QVERIFY(std::any_of(rows.cbegin(), rows.cend(),
            [](const SessionInfo &row) { return row.id == QStringLiteral("renamed"); }));
    }

    // A year's history: a record added, changed or removed among 50,000 shows in the very next
    // scan, which reads that one file; an old record a hook event points to is read again for
    // its texts and shown.
    void oneChangeAmongManyShowsAtOnce()
    {
        TestHome home;
        const ClaudePaths paths(home.dirs());
        constexpr int kCount = 50000;
        const auto put = [&](int i, const QJsonObject &changes = {}) {
            // Every thousandth record was active within the hour, the others a week ago.
            const double at = i % 1000 == 0 ? msAgo(60 + i / 1000) : msAgo(7 * 86400);
            const QByteArray bytes = compact(
                withChanges({{QStringLiteral("sessionId"), QStringLiteral("s%1").arg(i)},
                                {QStringLiteral("cliSessionId"), QStringLiteral("c%1").arg(i)},
                                {QStringLiteral("title"), QStringLiteral("Title %1").arg(i)},
                                {QStringLiteral("lastActivityAt"), at}},
                    changes));
            const QByteArray path = QFile::encodeName(
                paths.desktopRecordsDir() + QStringLiteral("/%1/local_%2.json").arg(i % 4).arg(i));
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const bool written
                = fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
            if (fd >= 0)
                ::close(fd);
            return written;
        };
        for (int folder = 0; folder < 4; ++folder)
            QVERIFY(QDir().mkpath(paths.desktopRecordsDir() + QStringLiteral("/%1").arg(folder)));
        for (int i = 0; i < kCount; ++i)
            QVERIFY(put(i));
        const QString remove = paths.desktopRecordsDir() + QStringLiteral("/0/local_1000.json");

        // Reads trusted at once: files written moments ago are otherwise read again until they
        // are older than the settling span, which is not what is measured here.
        SessionScanner scanner(paths, QStringLiteral("https://claude.ai"), {true, 0, std::nullopt});
        QHash<QString, HookEvent> hooks;
        const auto scan = [&] { return scanner.scan(hooks, 86400, 60, kNow); };
        const auto ids = [](const QList<SessionInfo> &rows) {
            QStringList list;
            for (const SessionInfo &row : rows)
                list.append(row.id);
            return list;
        };
        QCOMPARE(scan().size(), kCount / 1000);
        QCOMPARE(scanner.filesRead(), kCount);

        struct Change
        {
            const char *what;
            std::function<bool()> make;
            QString first;
            qsizetype rows;
            qint64 reads;
        };
        const std::vector<Change> changes = {
            {"added",
                [&] {
                    return put(kCount, {{QStringLiteral("lastActivityAt"), msAgo(1)}});
                },
                QStringLiteral("s%1").arg(kCount), 51, 1},
            {"an old one active again",
                [&] {
                    return put(12345, {{QStringLiteral("lastActivityAt"), msAgo(0)}});
                },
                QStringLiteral("s12345"), 52, 1},
            {"removed", [&] { return QFile::remove(remove); }, QStringLiteral("s12345"), 51, 0},
            {"an old one asked about by a hook event",
                [&] {
                    hooks.insert(QStringLiteral("c777"),
                        HookEvent {QStringLiteral("c777"), SessionState::needsInput,
                            QStringLiteral("Which branch?"), Time::addSeconds(kNow, -5), false});
                    return true;
                },
                QStringLiteral("s777"), 52, 1},
        };
        for (const Change &change : changes) {
            const qint64 before = scanner.filesRead();
            QVERIFY2(change.make(), change.what);
            const QList<SessionInfo> rows = scan();
            QVERIFY2(!rows.isEmpty(), change.what);
            QCOMPARE(rows.first().id, change.first);
            QCOMPARE(rows.size(), change.rows);
            QCOMPARE(scanner.filesRead() - before, change.reads);
        }
        QVERIFY(!ids(scan()).contains(QStringLiteral("s1000")));
        QCOMPARE(scan().first().detail, std::optional(QStringLiteral("Which branch?")));

        // A shown record's new title, and everything as a fresh read has it.
        const qint64 before = scanner.filesRead();
        QVERIFY(put(2000, {{QStringLiteral("title"), QStringLiteral("Renamed")}}));
        const QList<SessionInfo> rows = scan();
        QCOMPARE(scanner.filesRead() - before, 1);
        const auto renamed = std::find_if(rows.cbegin(), rows.cend(),
            [](const SessionInfo &row) { return row.id == QStringLiteral("s2000"); });
        QVERIFY(renamed != rows.cend());
        QCOMPARE(renamed->title, QStringLiteral("Renamed"));
        QCOMPARE(rows, scanner.referenceScan(hooks, 86400, 60, kNow));
    }

    // A folder of more entries than a walk looks at: both walks take the same first entries
    // in listing order and pass over the rest.
    void hugeFolderIsCut()
    {
        TestHome home;
        const ClaudePaths paths(home.dirs());
        const QString folder = paths.desktopRecordsDir() + QStringLiteral("/huge");
        QVERIFY(QDir().mkpath(folder));
        const qsizetype count = BoundedFile::maxFolderEntries + 200;
        for (qsizetype i = 0; i < count; ++i) {
            const QByteArray name
                = QFile::encodeName(folder + QStringLiteral("/local_%1.json").arg(i));
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            QVERIFY(fd >= 0);
            // Files 0, 1000, 2000 and so on hold a record. The others stay empty and give no row,
            // but each still takes up one of the entries that a walk may look at.
            if (i % 1000 == 0) {
                const QByteArray record
                    = compact({{QStringLiteral("sessionId"), QStringLiteral("s%1").arg(i)},
                        {QStringLiteral("lastActivityAt"), msAgo(60)}});
                QCOMPARE(::write(fd, record.constData(), size_t(record.size())), record.size());
            }
            ::close(fd);
        }
        SessionScanner scanner(paths);
        const QList<SessionInfo> rows = scanner.scan({}, 86400, 1000, kNow);
        QCOMPARE(rows, scanner.referenceScan({}, 86400, 1000, kNow));
        // Of the 101 records about one in a thousand lies past the cut, where neither walk looks.
        QVERIFY2(rows.size() <= 101 && rows.size() >= 95, qPrintable(QString::number(rows.size())));
        // The folder holds 200 files more than this limit, so a scanner that read them all would
        // fail here.
        QVERIFY(scanner.filesRead() <= BoundedFile::maxFolderEntries);
    }

    // Kept records hold their texts exactly, even a lone surrogate a JSON escape can bring.
    void keptTextsAreExact()
    {
        TestHome home;
        const ClaudePaths paths(home.dirs());
        QVERIFY(writeFile(paths.desktopRecordsDir() + QStringLiteral("/local_odd.json"),
            R"({"sessionId": "odd-\ud800", "title": "caf\u00e9 \ud83d\ude00 \udc00",)"
            R"( "cwd": "/home/alex/\u05e2\u05d1\u05e8\u05d9\u05ea", "lastActivityAt": 1772357400000})"));
        SessionScanner scanner(paths);
        const QList<SessionInfo> rows = scanner.scan({}, 86400, 60, kNow);
        QCOMPARE(rows, scanner.referenceScan({}, 86400, 60, kNow));
        QCOMPARE(rows.size(), 1);
        // A lone surrogate has no valid UTF-8 form, so keeping the text as UTF-8 would change it.
        // It is added as a QChar because a string literal may not name one.
        QCOMPARE(rows.at(0).id, QStringLiteral("odd-") + QChar(0xd800));
        QCOMPARE(rows.at(0).title,
            QStringLiteral("caf\u00e9 ") + QString::fromUtf8("\xf0\x9f\x98\x80") + QLatin1Char(' ')
                + QChar(0xdc00));
        QCOMPARE(rows.at(0).project, QStringLiteral("\u05e2\u05d1\u05e8\u05d9\u05ea"));
    }
};

// The tests need an application object but no display, as QProcess and qWait() work with Qt's
// event handling.
QTEST_GUILESS_MAIN(TestScanCache)
#include "tst_scancache.moc"
