/*
 * Checks how the list of followed computers is stored on disk and how an address typed by hand is
 * brought to one normal form. Each test that touches the disk makes its own temporary home, so the
 * tests share no files and don't depend on their order. Content goes in through save and update,
 * or as raw bytes through writeAll when it has to be broken, and comes back through load or read.
 * A missing file counts as an empty list, while an unusable one gives an error and keeps its
 * bytes. Functions ending in _data supply rows, and Qt Test runs the function of the same name
 * once per row.
 */
#include "platform/filelock.h"
#include "platform/safefile.h"
#include "remote/computerlist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Gives empty bytes when the file cannot be opened, so a missing file and an empty one look the
// same to the caller.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// True only when every byte was accepted; a short write counts as failure. A failed mkpath isn't
// checked on its own, as the open below then fails too.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    // QFile doesn't create folders, and in a fresh temporary home the parent folder of the list
    // isn't there yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

// The inode at `path`: a write through SafeFile puts a new one there.
ino_t inodeOf(const QString &path)
{
    struct stat info
    {
    };
    // A path that cannot be examined gives 0 instead of an inode.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

const FollowedComputer kDesk {QStringLiteral("192.168.1.5:47823"), QStringLiteral("Desk")};
const FollowedComputer kBuildbox {
    QStringLiteral("buildbox.local:47900"), QStringLiteral("Buildbox")};

} // namespace

class TestComputerList : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void roundTrip()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // The names try what JSON has to escape (quotes, a backslash), a non-ASCII letter and an
        // empty name. The addresses are already in normal form, so load has to return them
        // unchanged.
        const QList<FollowedComputer> computers {
            {QStringLiteral("192.168.1.5:47823"), QStringLiteral("Desk \u00e9 \"quoted\" \\ /")},
            {QStringLiteral("[fe80::1%eth0]:47823"), QString()},
            {QStringLiteral("buildbox.local:47900"), QStringLiteral("Buildbox")},
        };
        QCOMPARE(ComputerList::save(home.path(), computers), std::nullopt);
        QCOMPARE(ComputerList::load(home.path()), computers);

        // Written whole again: a shorter list leaves nothing of the longer one behind.
        QCOMPARE(ComputerList::save(home.path(), computers.mid(1, 1)), std::nullopt);
        // mid(1, 1) is the middle row alone, the one with the zone and the empty name.
        QCOMPARE(ComputerList::load(home.path()), computers.mid(1, 1));
    }

    void savedListIsPrivate()
    {
        QTemporaryDir home;
        // Whatever the umask would give a new file.
        const mode_t before = ::umask(0);
        // The umask belongs to the whole process, so the result is kept and compared only after
        // the old mask is back. A failing QCOMPARE returns from the function at once and would
        // leave the mask at 0 for the tests that follow.
        const std::optional<QString> error = ComputerList::save(home.path(), {kDesk});
        ::umask(before);
        QCOMPARE(error, std::nullopt);
        // With a mask of 0, nothing is taken from the mode the code asks for, so 0600 here must
        // come from save itself.
        QCOMPARE(SafeFile::permissions(ComputerList::path(home.path())), 0600u);
        // The folder didn't exist before save, so its mode is set there as well.
        QCOMPARE(SafeFile::permissions(home.path() + QStringLiteral("/tolvane")), 0700u);
    }

    void updateChangesWhatIsOnDisk()
    {
        QTemporaryDir home;
        const QString path = ComputerList::path(home.path());
        // Nothing there yet: the change starts from an empty list.
        QCOMPARE(ComputerList::update(home.path(),
                     [](QList<FollowedComputer> &list) {
                         // The callback edits the list in place. Returning no text accepts the
                         // change; returning text refuses it, and update hands that text back as
                         // its error.
                         list.append(kDesk);
                         return std::optional<QString>();
                     }),
            std::nullopt);
        QCOMPARE(ComputerList::load(home.path()), QList<FollowedComputer> {kDesk});

        // Another writer's row, put there meanwhile, is what the next change starts from.
        QCOMPARE(ComputerList::save(home.path(), {kDesk, kBuildbox}), std::nullopt);
        QCOMPARE(ComputerList::update(home.path(),
                     [](QList<FollowedComputer> &list) {
                         // Removes kDesk from the two saved rows and leaves kBuildbox. Had update
                         // started from its own earlier result, the one row kDesk, the list would
                         // now be empty.
                         list.removeFirst();
                         return std::optional<QString>();
                     }),
            std::nullopt);
        QCOMPARE(ComputerList::load(home.path()), QList<FollowedComputer> {kBuildbox});

        // A refusal and a change to nothing write nothing.
        const ino_t written = inodeOf(path);
        const QString no = QStringLiteral("no such computer");
        QCOMPARE(ComputerList::update(home.path(),
                     [&no](QList<FollowedComputer> &list) {
                         // The list is emptied before the refusal, so a write in spite of it would
                         // show as a lost row.
                         list.clear();
                         return std::optional(no);
                     }),
            no);
        QCOMPARE(ComputerList::update(home.path(),
                     [](QList<FollowedComputer> &) { return std::optional<QString>(); }),
            std::nullopt);
        // Comparing content isn't enough for the unchanged list, since writing the same rows again
        // would give the same content. A new inode would give such a write away.
        QCOMPARE(inodeOf(path), written);
        QCOMPARE(ComputerList::load(home.path()), QList<FollowedComputer> {kBuildbox});
        // The lock is a file of its own beside the list; it is still there after update returns,
        // readable and writable by its owner only.
        QCOMPARE(SafeFile::permissions(FileLock::pathFor(path)), 0600u);
    }

    void updateLeavesAnUnusableListAlone()
    {
        QTemporaryDir home;
        const QString path = ComputerList::path(home.path());
        // Valid JSON with the right key, but a number where the list belongs, so it is the shape
        // that is refused and not the syntax.
        const QByteArray garbage = "{\"computers\": 3}";
        QVERIFY(writeAll(path, garbage));
        bool changed = false;
        const std::optional<QString> error
            = ComputerList::update(home.path(), [&changed](QList<FollowedComputer> &list) {
                  changed = true;
                  list.append(kDesk);
                  return std::optional<QString>();
              });
        QVERIFY(error.has_value());
        QVERIFY2(error->contains(path), qPrintable(*error));
        QVERIFY2(error->contains(QStringLiteral("not a list of computers")), qPrintable(*error));
        // The callback must not run at all: starting it from an empty list would replace content
        // that a person might still repair.
        QVERIFY(!changed);
        QCOMPARE(readAll(path), garbage);
    }

    // What cannot be used is said with its file and its cause, and left as it is.
    void unusableListIsSaid()
    {
        QTemporaryDir home;
        const QString path = ComputerList::path(home.path());
        QVERIFY(writeAll(path, "not json"));
        ComputerList::Reading reading = ComputerList::read(home.path());
        QVERIFY(!reading.computers);
        QVERIFY2(reading.problem->contains(path), qPrintable(*reading.problem));
        QVERIFY2(reading.problem->contains(QStringLiteral("not a list of computers")),
            qPrintable(*reading.problem));
        {
            // resize grows the file to 52 * 1024 * 1024 = 54,525,952 bytes while its first bytes
            // stay "not json". The inner block ends the QFile before the list is read again.
            QFile file(path);
            QVERIFY(file.resize(52LL * 1024 * 1024));
        }
        reading = ComputerList::read(home.path());
        QVERIFY(!reading.computers);
        // The same broken start now gets the size as its cause, so the size is judged before the
        // content.
        QVERIFY2(reading.problem->contains(QStringLiteral("larger than 1 MB")),
            qPrintable(*reading.problem));
        QCOMPARE(QFileInfo(path).size(), 52LL * 1024 * 1024);
        // Unlike update, save doesn't need the old content, so it replaces an unusable file and
        // the list can be read again.
        QVERIFY(ComputerList::save(home.path(), {kDesk}) == std::nullopt);
        QCOMPARE(ComputerList::read(home.path()).problem, std::nullopt);
    }

    void noFileIsAnEmptyList()
    {
        QTemporaryDir home;
        // An empty list is a value here and differs from std::nullopt, which stands for a file
        // that is there but cannot be used.
        QCOMPARE(ComputerList::load(home.path()), QList<FollowedComputer> {});
        // Loading must not create the file as a side effect.
        QVERIFY(!QFileInfo::exists(ComputerList::path(home.path())));
    }

    void unreadableFileIsLeftAlone_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("{\"computers\": [");
        // An existing file of zero bytes is unusable, although a missing file is an empty list.
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("an array at the top") << QByteArray("[]");
        QTest::newRow("no list") << QByteArray("{}");
        QTest::newRow("list of another type") << QByteArray("{\"computers\": {}}");
        QTest::newRow("row not an object") << QByteArray("{\"computers\": [\"a:1\"]}");
        QTest::newRow("address missing") << QByteArray("{\"computers\": [{\"name\": \"A\"}]}");
        QTest::newRow("name not a string")
            << QByteArray("{\"computers\": [{\"address\": \"a:1\", \"name\": 5}]}");
        QTest::newRow("address with a path")
            << QByteArray("{\"computers\": [{\"address\": \"a:1/x\", \"name\": \"A\"}]}");
        // Port 0 spoils the second row, and the whole load fails. Returning only the good row
        // would let a later save drop the bad one without a word.
        QTest::newRow("one bad row among good ones")
            << QByteArray("{\"computers\": [{\"address\": \"a:1\", \"name\": \"A\"},"
                          "{\"address\": \"b:0\", \"name\": \"B\"}]}");
    }

    void unreadableFileIsLeftAlone()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir home;
        const QString path = ComputerList::path(home.path());
        QVERIFY(writeAll(path, content));
        QCOMPARE(ComputerList::load(home.path()), std::nullopt);
        QCOMPARE(readAll(path), content);
    }

    void folderInPlaceOfTheFile()
    {
        QTemporaryDir home;
        // mkpath makes a folder at the very path where the file belongs.
        QVERIFY(QDir().mkpath(ComputerList::path(home.path())));
        QCOMPARE(ComputerList::load(home.path()), std::nullopt);
        // Even an empty list has to be reported as not saved, and the folder must survive the
        // attempt.
        QVERIFY(ComputerList::save(home.path(), {}).has_value());
        QVERIFY(QFileInfo(ComputerList::path(home.path())).isDir());
    }

    void rowsWrittenByHandAreNormalised()
    {
        QTemporaryDir home;
        // The first row gains the default port and lower case and becomes buildbox.local:47823.
        // The second has that same address, so it is dropped and the name "A" stays. The third
        // loses its scheme and slash but keeps port 80, and its unknown key is ignored.
        QVERIFY(writeAll(ComputerList::path(home.path()),
            "{\"computers\": [{\"address\": \"BuildBox.Local\", \"name\": \"A\"},"
            "{\"address\": \"buildbox.local:47823\", \"name\": \"again\"},"
            "{\"address\": \"http://10.0.0.2:80/\", \"name\": \"B\", \"extra\": true}]}"));
        const QList<FollowedComputer> expected {
            {QStringLiteral("buildbox.local:47823"), QStringLiteral("A")},
            {QStringLiteral("10.0.0.2:80"), QStringLiteral("B")},
        };
        QCOMPARE(ComputerList::load(home.path()), expected);
    }

    void normalizedAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // empty: refused

        // Stands for "no result" in the table; the test reads an empty expectation as
        // std::nullopt.
        const QString refused;
        QTest::newRow("host and port") << "192.168.1.5:47823"
                                       << "192.168.1.5:47823";
        QTest::newRow("host alone") << "host"
                                    << "host:47823";
        QTest::newRow("IPv4 alone") << "10.0.0.2"
                                    << "10.0.0.2:47823";
        QTest::newRow("upper case") << "BuildBox.LOCAL:1"
                                    << "buildbox.local:1";
        QTest::newRow("http with slash") << "http://host:1/"
                                         << "host:1";
        QTest::newRow("http without slash") << "HTTP://Host"
                                            << "host:47823";
        QTest::newRow("IPv6 with port") << "[::1]:47900"
                                        << "[::1]:47900";
        // Different spellings of one IPv6 address must end up as one text, or the same computer
        // could be listed twice.
        QTest::newRow("IPv6 long form") << "[0:0:0:0:0:0:0:1]"
                                        << "[::1]:47823";
        QTest::newRow("IPv6 upper case with zone") << "[FE80::1%eth0]:47823"
                                                   << "[fe80::1%eth0]:47823";
        QTest::newRow("http IPv6") << "http://[::1]:2/"
                                   << "[::1]:2";
        QTest::newRow("highest port") << "h:65535"
                                      << "h:65535";
        QTest::newRow("underscore and hyphen") << "my_box-2"
                                               << "my_box-2:47823";
        // A host name in another script is turned into its ASCII form, the one DNS uses.
        QTest::newRow("other script") << "b\u00fccher"
                                      << "xn--bcher-kva:47823";

        QTest::newRow("empty") << "" << refused;
        QTest::newRow("port zero") << "host:0" << refused;
        QTest::newRow("port too high") << "host:70000" << refused;
        // As a number this would be a valid 80; six digits are refused because no port needs more
        // than five.
        QTest::newRow("port too many digits") << "host:000080" << refused;
        QTest::newRow("port empty") << "host:" << refused;
        QTest::newRow("port signed") << "host:+80" << refused;
        QTest::newRow("port negative") << "host:-1" << refused;
        QTest::newRow("port not a number") << "host:8a" << refused;
        QTest::newRow("two ports") << "host:1:2" << refused;
        QTest::newRow("no host") << ":47823" << refused;
        QTest::newRow("user") << "user@host" << refused;
        QTest::newRow("user in http") << "http://user:pw@host:1/" << refused;
        QTest::newRow("path") << "host/path" << refused;
        QTest::newRow("http path") << "http://host:1/snapshot" << refused;
        QTest::newRow("query") << "host?x=1" << refused;
        QTest::newRow("fragment") << "host#x" << refused;
        QTest::newRow("backslash") << "host\\x" << refused;
        QTest::newRow("other scheme") << "ftp://x" << refused;
        QTest::newRow("https") << "https://x" << refused;
        QTest::newRow("scheme only") << "http://" << refused;
        QTest::newRow("leading space") << " host" << refused;
        QTest::newRow("trailing space") << "host " << refused;
        QTest::newRow("inner space") << "ho st" << refused;
        QTest::newRow("newline") << "host\n" << refused;
        // A line break let through here could end a header line early if the address were put into
        // an HTTP request.
        QTest::newRow("header injection") << "host\r\nX-Evil: 1" << refused;
        QTest::newRow("tab") << "host\t:1" << refused;
        // The NUL is appended as a QChar because a plain C string would end at it and test only
        // "host".
        QTest::newRow("nul") << QStringLiteral("host") + QChar(0) << refused;
        QTest::newRow("zero-width space") << "ho\u200bst" << refused;
        QTest::newRow("very long") << QString(5000, QLatin1Char('a')) << refused;
        // 64 letters, one more than the 63 that DNS allows in a label.
        QTest::newRow("label too long")
            << QString(64, QLatin1Char('a')) + QLatin1StringView(".local") << refused;
        // 256 characters: over the 253 of a DNS name, under the length refused at once.
        QTest::newRow("name too long")
            << (QString(60, QLatin1Char('a')) + QLatin1Char('.')).repeated(4)
                + QLatin1StringView("abcdefghijkl")
            << refused;
        QTest::newRow("empty label") << "a..b" << refused;
        QTest::newRow("trailing dot") << "host." << refused;
        QTest::newRow("hyphen first") << "-host" << refused;
        QTest::newRow("hyphen last") << "host-" << refused;
        // Without brackets, the colons of the address cannot be told from the one before a port.
        QTest::newRow("bare IPv6") << "::1" << refused;
        QTest::newRow("IPv6 unclosed") << "[::1" << refused;
        QTest::newRow("IPv6 junk after") << "[::1]x" << refused;
        QTest::newRow("IPv4 in brackets") << "[1.2.3.4]" << refused;
        QTest::newRow("IPv6 bad") << "[::g]" << refused;
        // Some system parsers accept short forms such as this as an IPv4 address, so it must not
        // pass as a host name either.
        QTest::newRow("IPv4 three parts") << "1.2.3" << refused;
        QTest::newRow("IPv4 out of range") << "256.1.1.1" << refused;
        // Some parsers read a leading zero as octal, which would make 010 mean 8, so the text
        // could name two different computers.
        QTest::newRow("IPv4 leading zero") << "010.0.0.1" << refused;
        QTest::newRow("punctuation") << "ho!st" << refused;
    }

    void normalizedAddress()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const std::optional<QString> normalized = ComputerList::normalizedAddress(text);
        if (expected.isEmpty()) {
            QCOMPARE(normalized, std::nullopt);
        } else {
            QCOMPARE(normalized, expected);
            // A normalised address is its own normal form: it keys one computer only.
            QCOMPARE(ComputerList::normalizedAddress(*normalized), expected);
        }
    }
};

QTEST_GUILESS_MAIN(TestComputerList)
#include "tst_computerlist.moc"
