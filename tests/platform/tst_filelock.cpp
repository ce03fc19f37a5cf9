/*
 * Exercises the file lock against a real file system, using a temporary folder for each test that
 * touches the disk. The constructor does the acquiring, blocking up to the given time, and the
 * destructor lets go, so the tests steer the lock purely by object lifetime. Contention comes from
 * several lock objects on one path, and refusals from something unsuitable placed at that path
 * beforehand.
 */
#include "platform/filelock.h"
#include "platform/safefile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <sys/stat.h>
#include <thread>

using namespace std::chrono_literals;

// The lock around a read-change-write: it waits a bounded time for another holder, says why
// when it cannot be had, and leaves a private lock file behind.
class TestFileLock : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pathIsHiddenBesideTheFile()
    {
        QCOMPARE(FileLock::pathFor(QStringLiteral("/home/ada/.config/tolvane/computers.json")),
            QStringLiteral("/home/ada/.config/tolvane/.computers.json.lock"));
    }

    void secondHolderWaitsItsTimeThenSaysWhy()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral(".list.lock"));
        // Two opens of the file conflict even within one process, as two commands do.
        auto first = std::make_unique<FileLock>(path);
        QVERIFY(first->isHeld());
        QVERIFY(first->failure().isEmpty());

        // A steady clock cannot be set back, so the measured wait holds even if the system time
        // changes. Only the lower bound is checked, as a busy machine may take longer.
        const auto started = std::chrono::steady_clock::now();
        const FileLock refused(path, 300ms);
        const auto waited = std::chrono::steady_clock::now() - started;
        QVERIFY(!refused.isHeld());
        QVERIFY(waited >= 300ms);
        QVERIFY2(refused.failure().contains(path), qPrintable(refused.failure()));

        // Let go while another waits: that one has it at once, well within its time.
        std::thread releaser([&first] {
            std::this_thread::sleep_for(100ms);
            first.reset();
        });
        // This constructor blocks the test's own thread, so the release has to come from another
        // one.
        const FileLock next(path, 20s);
        // Joined before the check: a failing QVERIFY2 returns at once, and destroying a thread
        // still joinable would end the process.
        releaser.join();
        QVERIFY2(next.isHeld(), qPrintable(next.failure()));
    }

    void lockFileIsPrivateWhateverTheUmask()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral(".secrets.lock"));
        // With a umask of 0 no permission bits are masked out, so the 0600 found below must come
        // from the lock itself.
        const mode_t before = ::umask(0);
        {
            const FileLock lock(path);
            QVERIFY(lock.isHeld());
        }
        ::umask(before);
        QCOMPARE(SafeFile::permissions(path), 0600u);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("said");
        QTest::newRow("no folder") << "no folder"
                                   << "no such file or directory";
        QTest::newRow("a folder in its place") << "folder"
                                               << "is a directory";
        QTest::newRow("a FIFO in its place") << "fifo"
                                             << "not a regular file";
        // The link's target does not exist; following it could create a file elsewhere, so the
        // link itself must be refused.
        QTest::newRow("a link in its place") << "link"
                                             << "too many levels of symbolic links";
    }

    void refusals()
    {
        QFETCH(QString, kind);
        QFETCH(QString, said);
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral(".list.lock"));
        if (kind == QLatin1String("no folder"))
            path = dir.filePath(QStringLiteral("gone/.list.lock"));
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(path));
        else if (kind == QLatin1String("fifo"))
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        else
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), path));
        // Nobody holds this path, so the refusal must name the obstacle. The match is
        // case-sensitive, hence the lower-case texts in the table.
        const FileLock lock(path, 100ms);
        QVERIFY(!lock.isHeld());
        QVERIFY2(lock.failure().contains(said), qPrintable(lock.failure()));
        QVERIFY2(lock.failure().contains(path), qPrintable(lock.failure()));
    }
};

QTEST_GUILESS_MAIN(TestFileLock)
#include "tst_filelock.moc"
