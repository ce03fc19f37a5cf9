/*
 * Checks how the CLI's session records are read from the sessions folder: which files count, what
 * their fields become and whether the process they name still runs. A row of records_data() pairs
 * the bytes of one file with the Live value expected, or with none if the file must be skipped.
 * liveRecord() makes the JSON and captured() the matching value, so a row states just how it
 * differs from that base. initTestCase() has to run first, because the rows use the process ids it
 * stores. The last test covers turning JSON milliseconds into dates.
 */
#include "claude/claudepaths.h"
#include "model/clock.h"
#include "platform/processprobe.h"
#include "sessions/sessionscanner.h"
#include "sessiontestdata.h"
#include "testhome.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <sys/stat.h>

using namespace SessionTestData;
using Live = SessionScanner::Live;

// QTest keeps column values in QVariant, which needs the type declared before addColumn() and
// QFETCH use it, and outside any namespace.
Q_DECLARE_METATYPE(std::optional<Live>)

namespace {

QDateTime epochPlus(qint64 ms)
{
    // UTC keeps the printed dates the same in whatever time zone the tests run.
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// What the captured record (first bash_notify record) reads as, for the pid and id given.
Live captured(qint32 pid, bool alive)
{
    Live live;
    live.pid = pid;
    // Must stay equal to the id that records_data() passes to liveRecord().
    live.cliId = QStringLiteral("cli-1");
    live.status = QStringLiteral("idle");
    live.statusAt = epochPlus(1797435858525);
    live.name = QStringLiteral("tolvane-demo-95");
    live.cwd = QStringLiteral("/home/alex/work/tolvane-demo");
    live.entrypoint = QStringLiteral("cli");
    live.alive = alive;
    live.startedAt = epochPlus(1797435858495);
    // liveRecord() gives a running process its real start, a gone one the captured value.
    live.procStart = ProcessProbe::startTime(pid).value_or(199465);
    return live;
}

// Works on its own copy of `live` and returns it as the optional that the "expected" column holds.
template <typename Change> std::optional<Live> changed(Live live, Change change)
{
    change(live);
    return live;
}

} // namespace

class TestLiveSessions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void records_data();
    void records();
    void onlyJsonFilesDirectlyInTheFolder();
    void missingFolder();
    void ms_data();
    void ms();

private:
    // Both ids are 0 until initTestCase() has set them.
    qint32 m_ownPid = 0;
    qint32 m_deadPid = 0;
};

void TestLiveSessions::initTestCase()
{
    m_ownPid = qint32(QCoreApplication::applicationPid());
    m_deadPid = qint32(deadPid());
    // deadPid() gives -1 if no process could be started. A failure here keeps QTest from running
    // the tests that depend on the id.
    QVERIFY(m_deadPid > 0);
}

void TestLiveSessions::records_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<std::optional<Live>>("expected");

    const qint32 own = m_ownPid;
    const qint32 dead = m_deadPid;
    const QString id = QStringLiteral("cli-1");
    const auto record = [&id](qint64 pid, const QJsonObject &changes = {}) {
        return compact(liveRecord(pid, id, changes));
    };
    // Takes any JSON value for the pid, where liveRecord() takes whole numbers only. The rest of
    // the record, procStart included, still fits this process.
    const auto withPid = [&id, own](const QJsonValue &pid) {
        QJsonObject object = liveRecord(own, id);
        object.insert(QStringLiteral("pid"), pid);
        return compact(object);
    };
    const std::optional<Live> none;

    QTest::newRow("captured shape, running") << record(own) << std::optional(captured(own, true));
    // A record whose process has ended is still listed, just not as alive.
    QTest::newRow("captured shape, exited") << record(dead) << std::optional(captured(dead, false));
    // kill(0, 0) and kill(-1, 0) probe process groups and would succeed.
    QTest::newRow("pid 0") << record(0) << std::optional(captured(0, false));
    QTest::newRow("pid -1") << record(-1) << std::optional(captured(-1, false));
    // An ordinary user may not signal process 1, but the EPERM that kill(1, 0) then gives still
    // proves that it exists.
    QTest::newRow("another user's process") << record(1) << std::optional(captured(1, true));
    // The fraction is cut off; rounding 0.75 up would name the next process id.
    QTest::newRow("pid with a fraction")
        << withPid(own + 0.75) << std::optional(captured(own, true));
    QTest::newRow("pid as string") << withPid(QString::number(own)) << none;
    // Read naively, 2^32 + pid would wrap around to a running process.
    QTest::newRow("pid beyond 32 bits") << withPid(4294967296.0 + own) << none;
    // Converting a double that doesn't fit the integer type is undefined in C++, so the range has
    // to be checked before the conversion.
    QTest::newRow("huge pid") << withPid(1e300) << none;
    QTest::newRow("huge negative pid") << withPid(-1e300) << none;
    QTest::newRow("no pid") << record(own, {{QStringLiteral("pid"), QJsonValue::Null}}) << none;
    QTest::newRow("no sessionId") << record(own, {{QStringLiteral("sessionId"), QJsonValue::Null}})
                                  << none;
    QTest::newRow("numeric sessionId") << record(own, {{QStringLiteral("sessionId"), 5}}) << none;
    QTest::newRow("array") << QByteArray("[") + record(own) + "]" << none;
    QTest::newRow("not JSON") << QByteArray("{\"pid\": ") << none;
    // The name is the bytes C3 A9 in UTF-8. With A9 replaced by "(", C3 lacks its continuation
    // byte, and the whole record is refused, not just the name.
    QTest::newRow("invalid UTF-8") << record(own,
        {{QStringLiteral("name"),
            QStringLiteral("\u00e9")}}).replace("\xC3\xA9", "\xC3(")
                                   << none;
    // The pid and the sessionId are fine, so only the nesting can get this refused. Qt's parser
    // reports an error past a fixed depth.
    QTest::newRow("nested 100000 deep")
        << QByteArray("{\"pid\": 1, \"sessionId\": \"cli-1\", \"x\": ") + QByteArray(100000, '[')
            + QByteArray(100000, ']') + "}"
        << none;

    // After a crash or a reboot another process may carry the record's id.
    const QString procStart = QStringLiteral("procStart");
    // The signal probe succeeds, since this process runs, but the recorded start is one higher
    // than the real one. The record therefore counts as not alive, with procStart kept as written.
    QTest::newRow("id reused by another process")
        << record(own, {{procStart, QString::number(*ProcessProbe::startTime(own) + 1)}})
        << changed(captured(own, false),
               [&](Live &l) { l.procStart = *ProcessProbe::startTime(own) + 1; });
    // A number is taken just like the digits in a string that liveRecord() writes.
    QTest::newRow("procStart as a number")
        << record(own, {{procStart, double(*ProcessProbe::startTime(own))}})
        << std::optional(captured(own, true));
    QTest::newRow("no procStart: the signal decides")
        << record(own, {{procStart, QJsonValue::Null}})
        << changed(captured(own, true), [](Live &l) { l.procStart.reset(); });
    // Text that is not a number is treated like a missing procStart, so it doesn't make a running
    // process look gone.
    QTest::newRow("procStart unusable: the signal decides")
        << record(own, {{procStart, QStringLiteral("soon")}})
        << changed(captured(own, true), [](Live &l) { l.procStart.reset(); });

    QTest::newRow("hosted by the desktop app")
        << record(own, {{QStringLiteral("hostSessionId"), QStringLiteral("desk-1")}})
        << changed(captured(own, true), [](Live &l) { l.hostId = QStringLiteral("desk-1"); });
    // The base value already has the status "idle", so this row and the next say that a missing or
    // non-text status reads as idle.
    QTest::newRow("status missing") << record(own, {{QStringLiteral("status"), QJsonValue::Null}})
                                    << std::optional(captured(own, true));
    QTest::newRow("status a number")
        << record(own, {{QStringLiteral("status"), 3}}) << std::optional(captured(own, true));
    // The capital letter stays, and a status other than the captured one is passed on unchanged.
    QTest::newRow("status kept as written")
        << record(own, {{QStringLiteral("status"), QStringLiteral("Waiting")}})
        << changed(captured(own, true), [](Live &l) { l.status = QStringLiteral("Waiting"); });
    // updatedAt is the fallback when statusUpdatedAt is missing.
    QTest::newRow("statusAt from updatedAt")
        << record(own,
               {{QStringLiteral("statusUpdatedAt"), QJsonValue::Null},
                   {QStringLiteral("updatedAt"), 1797435859999.0}})
        << changed(captured(own, true), [](Live &l) { l.statusAt = epochPlus(1797435859999); });
    // Digits in a string are not read as a time, so here too updatedAt is used.
    QTest::newRow("statusAt from updatedAt when statusUpdatedAt is a string")
        << record(own,
               {{QStringLiteral("statusUpdatedAt"), QStringLiteral("1797435858000")},
                   {QStringLiteral("updatedAt"), 1797435859000.0}})
        << changed(captured(own, true), [](Live &l) { l.statusAt = epochPlus(1797435859000); });
    // statusUpdatedAt is the earlier time here, 9 seconds before updatedAt, so a rule that took
    // the later of the two would fail.
    QTest::newRow("statusUpdatedAt wins over updatedAt")
        << record(own,
               {{QStringLiteral("statusUpdatedAt"), 1797435850000.0},
                   {QStringLiteral("updatedAt"), 1797435859000.0}})
        << changed(captured(own, true), [](Live &l) { l.statusAt = epochPlus(1797435850000); });
    // With neither time usable the record is still listed, dated to the distant past.
    QTest::newRow("statusAt: both strings")
        << record(own,
               {{QStringLiteral("statusUpdatedAt"), QStringLiteral("1")},
                   {QStringLiteral("updatedAt"), QStringLiteral("2")}})
        << changed(captured(own, true), [](Live &l) { l.statusAt = Time::distantPast(); });
    QTest::newRow("statusAt: both missing")
        << record(own,
               {{QStringLiteral("statusUpdatedAt"), QJsonValue::Null},
                   {QStringLiteral("updatedAt"), QJsonValue::Null}})
        << changed(captured(own, true), [](Live &l) { l.statusAt = Time::distantPast(); });
    // The number is in milliseconds: 1500 is one and a half seconds after the start of 1970.
    QTest::newRow("startedAt 1500")
        << record(own, {{QStringLiteral("startedAt"), 1500}})
        << changed(captured(own, true), [](Live &l) { l.startedAt = epochPlus(1500); });
    QTest::newRow("startedAt missing")
        << record(own, {{QStringLiteral("startedAt"), QJsonValue::Null}})
        << changed(captured(own, true), [](Live &l) { l.startedAt = Time::distantPast(); });
    // Wrong types in these fields cost only the fields, not the record. The host id needs no
    // reset, because the base value has none.
    QTest::newRow("optional texts of other types") << record(own,
        {{QStringLiteral("name"), 1}, {QStringLiteral("cwd"), true},
            {QStringLiteral("entrypoint"), QJsonArray {}}, {QStringLiteral("hostSessionId"), 9}})
                                                   << changed(captured(own, true), [](Live &l) {
                                                          l.name.reset();
                                                          l.cwd.clear();
                                                          l.entrypoint.reset();
                                                      });
    // An empty name stays a name; only a missing or non-text one leaves the optional unset.
    QTest::newRow("empty name kept")
        << record(own, {{QStringLiteral("name"), QString()}})
        << changed(captured(own, true), [](Live &l) { l.name = QString(); });
}

void TestLiveSessions::records()
{
    QFETCH(QByteArray, content);
    QFETCH(std::optional<Live>, expected);

    TestHome home;
    const ClaudePaths paths(home.dirs());
    // The file name is the same for all rows, whatever pid the content has, so the pid expected
    // below has to come from the JSON.
    QVERIFY(writeFile(paths.sessionsDir() + QStringLiteral("/12345.json"), content));
    const QList<Live> sessions = SessionScanner(paths).liveSessions();
    // An unusable file leaves the list empty and yields no partly filled entry.
    if (!expected) {
        QVERIFY(sessions.isEmpty());
        return;
    }
    QCOMPARE(sessions.size(), 1);
    // Each record knows the account whose folder holds it.
    Live found = *expected;
    // The folder is known only once this test has made its home, so the data rows can't hold it.
    found.account = paths.claudeDir();
    QCOMPARE(sessions.first(), found);
}

void TestLiveSessions::onlyJsonFilesDirectlyInTheFolder()
{
    TestHome home;
    const ClaudePaths paths(home.dirs());
    const QString dir = paths.sessionsDir();
    // The records all carry the same running pid, so only the file decides whether one is listed.
    // It also means that two records with one pid are both kept.
    const auto record
        = [this](const char *id) { return compact(liveRecord(m_ownPid, QString::fromLatin1(id))); };
    QVERIFY(writeFile(dir + QStringLiteral("/1.json"), record("kept")));
    // A leading dot does not exclude a file here.
    QVERIFY(writeFile(dir + QStringLiteral("/.hidden.json"), record("hidden")));
    QVERIFY(writeFile(dir + QStringLiteral("/2.json.tmp"), record("tmp")));
    // The extension is matched by case, so .JSON is not read.
    QVERIFY(writeFile(dir + QStringLiteral("/3.JSON"), record("upper")));
    // Subfolders are not entered, unlike in the walk over the desktop records.
    QVERIFY(writeFile(dir + QStringLiteral("/sub/4.json"), record("nested")));
    QVERIFY(QDir().mkpath(dir + QStringLiteral("/folder.json")));
    // Opening a pipe that has no writer for reading would block, so the scan must pass over
    // anything but regular files.
    QCOMPARE(::mkfifo(QFile::encodeName(dir + QStringLiteral("/pipe.json")).constData(), 0600), 0);
    // The padding alone reaches maxRecordBytes, which puts the complete file over the limit.
    QVERIFY(writeFile(dir + QStringLiteral("/huge.json"),
        compact(liveRecord(m_ownPid, QStringLiteral("huge"),
            {{QStringLiteral("pad"),
                QString(SessionScanner::maxRecordBytes, QLatin1Char('x'))}}))));

    QStringList ids;
    for (const Live &live : SessionScanner(paths).liveSessions())
        ids.append(live.cliId);
    // The order of the folder listing is not part of the check.
    ids.sort();
    QCOMPARE(ids, (QStringList {QStringLiteral("hidden"), QStringLiteral("kept")}));
}

void TestLiveSessions::missingFolder()
{
    TestHome home;
    // No record is written first, and the scan has to come back with an empty list.
    QVERIFY(SessionScanner(ClaudePaths(home.dirs())).liveSessions().isEmpty());
}

void TestLiveSessions::ms_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<std::optional<QDateTime>>("expected");

    QTest::newRow("1500") << QJsonValue(1500) << std::optional(epochPlus(1500));
    // Too large for a 32-bit int, so it is given as a double, which holds whole numbers exactly up
    // to 2^53.
    QTest::newRow("captured") << QJsonValue(1797435858525.0)
                              << std::optional(epochPlus(1797435858525));
    // Negative values are valid and lie before 1970, here by one and a half seconds.
    QTest::newRow("negative") << QJsonValue(-1500) << std::optional(epochPlus(-1500));
    QTest::newRow("digits as string")
        << QJsonValue(QStringLiteral("1500")) << std::optional<QDateTime>();
    // Undefined is what QJsonObject::value() gives for a key that isn't there.
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << std::optional<QDateTime>();
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << std::optional<QDateTime>();
    QTest::newRow("bool") << QJsonValue(true) << std::optional<QDateTime>();
    // The value doesn't fit 64 bits, and the result is no date rather than the nearest possible
    // one.
    QTest::newRow("beyond any date") << QJsonValue(1e300) << std::optional<QDateTime>();
}

void TestLiveSessions::ms()
{
    QFETCH(QJsonValue, value);
    QFETCH(std::optional<QDateTime>, expected);
    // Called directly, without a file or a scanner, so a failure here points at the conversion
    // alone.
    QCOMPARE(Time::fromMilliseconds(value), expected);
}

QTEST_GUILESS_MAIN(TestLiveSessions)
#include "tst_livesessions.moc"
