/*
 * Exercises a DeviceBook against a real device list in a temporary home: pairing hands out a
 * token, check() judges a token, and forgetting a device or running out of room ends one. Each
 * test makes its own home and book, so no paired device carries over from one test to the next.
 * Most results are looked at from two sides, the running book and what lies on disk, the latter as
 * raw bytes or through a second book opened on the same home. Where age or last use matters, the
 * test moves a MockClock by hand instead of waiting.
 */
#include "logrecorder.h"
#include "mockclock.h"

#include "devices/devicebook.h"
#include "devices/devicelist.h"
#include "devices/devicetoken.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// A file that cannot be opened reads as empty, so a missing file and an empty one look the same to
// the caller.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    // QFile creates a file but not its folders, and in a fresh home the folder of the list does
    // not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The QtTest macros return without a value when they fail, so they cannot stand in a function that
// returns one. An error is printed instead, and the caller goes on with an empty Paired.
DeviceBook::Paired pairOrFail(DeviceBook &book, const QString &name)
{
    auto paired = book.pair(name, PairedDevice::Kind::browser, QStringLiteral("192.168.1.7"));
    if (const QString *error = std::get_if<QString>(&paired)) {
        qWarning("pairing failed: %s", qPrintable(*error));
        return {};
    }
    return std::get<DeviceBook::Paired>(paired);
}

} // namespace

class TestDeviceBook : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void tokenIsRandomAndOnlyItsHashIsKept()
    {
        QTemporaryDir home;
        MockClock clock;
        // Declared outside the block because the token must outlive the first book: the restarted
        // one is asked about it at the end.
        QString token;
        {
            // The block ends this book before the file is read. A sighting may wait in memory
            // until it is flushed, and the restart below expects the address given to check(), not
            // the one given at pairing.
            DeviceBook book(home.path(), clock.clock());
            const DeviceBook::Paired paired = pairOrFail(book, QStringLiteral("Pixel 8"));
            token = paired.token;
            QVERIFY(DeviceToken::looksLikeToken(token));
            QCOMPARE(
                book.check(token, QStringLiteral("192.168.1.9")).check, DeviceBook::Check::known);
            // A well-formed token that was never paired and a text that is no token at all get the
            // same answer.
            QCOMPARE(book.check(DeviceToken::make(), {}).check, DeviceBook::Check::unknown);
            QCOMPARE(
                book.check(QStringLiteral("not a token"), {}).check, DeviceBook::Check::unknown);
        }
        const QString path = DeviceList::path(home.path());
        const QByteArray stored = readAll(path);
        // An unreadable file would come back empty and pass this line; the hash looked for next
        // shows that the list really was read.
        QVERIFY(!stored.contains(token.toLatin1()));
        QVERIFY(stored.contains(DeviceToken::hash(token)));
        QCOMPARE(
            QFileInfo(path).permissions() & QFileDevice::ReadOther, QFileDevice::Permissions());
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // st_mode also holds the file type. The mask 0777 leaves the nine permission bits, and
        // 0600 is read and write for the owner alone.
        QCOMPARE(info.st_mode & 0777, 0600u);

        // A restart keeps the device, and where it was last seen.
        DeviceBook again(home.path(), clock.clock());
        QCOMPARE(again.devices().size(), 1);
        QCOMPARE(again.devices().first().name, QStringLiteral("Pixel 8"));
        QCOMPARE(again.devices().first().lastAddress, QStringLiteral("192.168.1.9"));
        QCOMPARE(again.check(token, {}).check, DeviceBook::Check::known);
        // Two tokens are never the same.
        QVERIFY(DeviceToken::make() != DeviceToken::make());
    }

    // QtTest runs namesAreCleaned once for each row made here, matched by the _data ending.
    void namesAreCleaned_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("kept");
        QTest::newRow("plain") << QStringLiteral("Chrome on Android")
                               << QStringLiteral("Chrome on Android");
        // The direction mark U+202E and the escape character vanish without a gap, while the line
        // feed becomes a space: a, b, space, c.
        QTest::newRow("control and direction")
            << QStringLiteral("a\u202eb\nc\x1b") << QStringLiteral("ab c");
        // 500 characters are cut to the first 64.
        QTest::newRow("long") << QString(500, QLatin1Char('x')) << QString(64, QLatin1Char('x'));
        // A null name is replaced, not refused: pairing still succeeds.
        QTest::newRow("empty") << QString() << QStringLiteral("A browser");
    }

    void namesAreCleaned()
    {
        QFETCH(QString, given);
        QFETCH(QString, kept);
        QTemporaryDir home;
        DeviceBook book(home.path(), MockClock().clock());
        QCOMPARE(pairOrFail(book, given).device.name, kept);
    }

    // Removing a device ends its token at once, and tells it so; the others are untouched.
    void forgetAndForgetAll()
    {
        QTemporaryDir home;
        MockClock clock;
        DeviceBook book(home.path(), clock.clock());
        const DeviceBook::Paired phone = pairOrFail(book, QStringLiteral("Phone"));
        const DeviceBook::Paired laptop = pairOrFail(book, QStringLiteral("Laptop"));
        // Made after both pairings, so that it counts only signals sent from the removal on.
        QSignalSpy changed(&book, &DeviceBook::changed);
        // No value means success; an error comes back as a value, as for the second removal of the
        // same id below.
        QCOMPARE(book.forget(phone.device.id), std::nullopt);
        QVERIFY(changed.count() >= 1);
        // A token that was once paired answers removed, unlike a stranger's, which answers
        // unknown.
        QCOMPARE(book.check(phone.token, {}).check, DeviceBook::Check::removed);
        QCOMPARE(book.check(laptop.token, {}).check, DeviceBook::Check::known);
        QVERIFY(book.forget(phone.device.id).has_value());
        QCOMPARE(book.forgetAll(), std::nullopt);
        QCOMPARE(book.check(laptop.token, {}).check, DeviceBook::Check::removed);
        QVERIFY(book.devices().isEmpty());
    }

    // A change made by another process (the command line) reaches a running book.
    void followsTheFile()
    {
        QTemporaryDir home;
        MockClock clock;
        DeviceBook book(home.path(), clock.clock());
        const DeviceBook::Paired phone = pairOrFail(book, QStringLiteral("Phone"));
        {
            DeviceBook other(home.path(), clock.clock());
            QCOMPARE(other.forget(phone.device.id), std::nullopt);
        }
        // The running book learns of the change some time after the file is written, so the check
        // is repeated, with the event loop running in between, until it holds or times out.
        QTRY_COMPARE(book.check(phone.token, {}).check, DeviceBook::Check::removed);
    }

    // Sixty-four devices at most: the one unused longest makes room, and that is said.
    void oldestUnusedMakesRoom()
    {
        QTemporaryDir home;
        MockClock clock;
        const LogRecorder log;
        DeviceBook book(home.path(), clock.clock());
        QList<DeviceBook::Paired> paired;
        // Moving the clock after each pairing gives every device its own time of last use, so
        // there is one clear oldest. With the start as 0, Device 0 stands at 0 and Device 1 at 1;
        // the check after the loop lifts Device 0 to 64, which leaves Device 1 the oldest.
        for (int i = 0; i < DeviceList::maxDevices; ++i) {
            paired.append(pairOrFail(book, QStringLiteral("Device %1").arg(i)));
            clock.advance(1);
        }
        // The first is used again; the second is now unused the longest.
        QCOMPARE(book.check(paired[0].token, {}).check, DeviceBook::Check::known);
        clock.advance(1);
        const DeviceBook::Paired last = pairOrFail(book, QStringLiteral("One too many"));
        QCOMPARE(book.devices().size(), DeviceList::maxDevices);
        QCOMPARE(book.check(paired[1].token, {}).check, DeviceBook::Check::removed);
        QCOMPARE(book.check(paired[0].token, {}).check, DeviceBook::Check::known);
        QCOMPARE(book.check(last.token, {}).check, DeviceBook::Check::known);
        QCOMPARE(log.count(QStringLiteral("Device 1, unused the longest")), 1);
    }

    // A file that is not one is kept aside, every byte, and said once; a new one starts.
    void garbageIsMovedAsideAndSaid()
    {
        QTemporaryDir home;
        const QString path = DeviceList::path(home.path());
        // The JSON breaks off inside an object, so it cannot be parsed. It is written before the
        // book is made, because the book is expected to have met it by the end of its constructor.
        const QByteArray garbage = "{\"devices\": [ {\"id\": 3";
        QVERIFY(writeAll(path, garbage));
        const LogRecorder log;
        MockClock clock;
        DeviceBook book(home.path(), clock.clock());
        QVERIFY(book.problem());
        QCOMPARE(log.count(QStringLiteral("tolvane.devices: The list of paired devices")), 1);
        // The end of the name varies, so the copy is found by pattern, and there must be exactly
        // one.
        const QStringList aside = QDir(QFileInfo(path).absolutePath())
                                      .entryList({QStringLiteral("devices.json.corrupt-*")});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(
            readAll(QFileInfo(path).absolutePath() + QLatin1Char('/') + aside.first()), garbage);
        QVERIFY(book.devices().isEmpty());
        const DeviceBook::Paired phone = pairOrFail(book, QStringLiteral("Phone"));
        QCOMPARE(book.check(phone.token, {}).check, DeviceBook::Check::known);
        // By now the pairing has started a new list, so reading again finds nothing to warn about
        // and the count stays at one.
        book.reload();
        QCOMPARE(log.count(QStringLiteral("tolvane.devices: The list of paired devices")), 1);
    }

    // Seen at every poll, written at most once a flush: what a command reads is at most that
    // old, and what a restart reads too.
    void sightingsAreWrittenInBatches()
    {
        QTemporaryDir home;
        MockClock clock;
        DeviceBook book(home.path(), clock.clock());
        const DeviceBook::Paired phone = pairOrFail(book, QStringLiteral("Phone"));
        const QByteArray afterPairing = readAll(DeviceList::path(home.path()));
        // Thirty checks move the clock by 60 in all. The file must keep its bytes from the
        // pairing, while the book in memory already shows the last of those times.
        for (int i = 0; i < 30; ++i) {
            clock.advance(2);
            book.check(phone.token, QStringLiteral("192.168.1.9"));
        }
        QCOMPARE(readAll(DeviceList::path(home.path())), afterPairing);
        QCOMPARE(book.devices().first().lastSeen, clock.now());
        book.flush();
        QVERIFY(readAll(DeviceList::path(home.path())) != afterPairing);
        // Read straight from disk, past the book, so that its memory cannot answer for the file.
        QCOMPARE(DeviceList::read(home.path()).contents->devices.first().lastSeen, clock.now());
    }
};

// Gives the tests a QCoreApplication, whose event loop the retried check needs, without asking for
// a display.
QTEST_GUILESS_MAIN(TestDeviceBook)
#include "tst_devicebook.moc"
