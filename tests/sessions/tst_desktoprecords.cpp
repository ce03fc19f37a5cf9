/*
 * Checks which files under the desktop records folder are read as records, and that the stamp of a
 * record agrees with the record itself. The walk tests build a folder tree in a TestHome of their
 * own, run SessionScanner::desktopRecords() over it and compare the session ids found. The stamp
 * tests need no files: a row's JSON is parsed once and handed to both DesktopStamp::from() and
 * DesktopRecord::from(), which must accept or refuse it alike.
 */
#include "claude/claudepaths.h"
#include "sessions/desktoprecord.h"
#include "sessions/desktopstamp.h"
#include "sessions/sessionscanner.h"
#include "sessiontestdata.h"
#include "testhome.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <sys/stat.h>

using namespace SessionTestData;

namespace {

QByteArray record(const char *id)
{
    // The id describes the case, so a failed comparison names the file that was wrongly read or
    // left out.
    return compact({{QStringLiteral("sessionId"), QString::fromLatin1(id)},
        {QStringLiteral("cwd"), QStringLiteral("/home/alex/work/app")}});
}

QStringList idsOf(const QList<QJsonObject> &records)
{
    QStringList ids;
    for (const QJsonObject &object : records)
        ids.append(object.value(QStringLiteral("sessionId")).toString(QStringLiteral("<none>")));
    // Sorted because the order in which the walk meets the files is not part of the check.
    ids.sort();
    return ids;
}

} // namespace

class TestDesktopRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void walk();
    void missingFolder();
    void linkLoopEndsTheWalk();
    void stampMatchesTheRecord_data();
    void stampMatchesTheRecord();
};

void TestDesktopRecords::walk()
{
    TestHome home;
    const ClaudePaths paths(home.dirs());
    const QString root = paths.desktopRecordsDir();
    const auto put = [&root](const QString &relative, const QByteArray &bytes) {
        return writeFile(root + QLatin1Char('/') + relative, bytes);
    };

    QVERIFY(put(QStringLiteral("local_top.json"), record("top")));
    QVERIFY(put(QStringLiteral("a/b/local_deep.json"), record("two-below")));
    // Folders whose names start with a dot are entered like others.
    QVERIFY(put(QStringLiteral(".hidden/local_h.json"), record("in-hidden-folder")));
    QVERIFY(put(QStringLiteral("local_no_id.json"), "{\"cwd\": \"/x\"}"));
    QVERIFY(put(QStringLiteral("x.json"), record("wrong-prefix")));
    QVERIFY(put(QStringLiteral("local_x.txt"), record("wrong-extension")));
    QVERIFY(put(QStringLiteral("local_x.json.tmp"), record("temporary")));
    // This is valid JSON, but its top level is an array and not an object, so it is left out.
    QVERIFY(put(QStringLiteral("local_array.json"), "[" + record("array") + "]"));
    QVERIFY(put(QStringLiteral("local_broken.json"), "{\"sessionId\": "));
    // The padding alone is maxRecordBytes long, so with the keys and quotes around it the file is
    // over the limit.
    QVERIFY(put(QStringLiteral("local_huge.json"),
        compact({{QStringLiteral("sessionId"), QStringLiteral("huge")},
            {QStringLiteral("pad"), QString(SessionScanner::maxRecordBytes, QLatin1Char('x'))}})));
    // Nobody writes to the FIFO: a plain read of it would wait forever.
    QCOMPARE(
        ::mkfifo(QFile::encodeName(root + QStringLiteral("/local_f.json")).constData(), 0600), 0);
    // A folder with a fitting name must not be taken for a record.
    QVERIFY(QDir().mkpath(root + QStringLiteral("/local_folder.json")));

    // Records reached through a linked file are read; linked folders are not entered.
    const QString outside = home.path() + QStringLiteral("/elsewhere");
    // The name and content would both pass, so this id can be missing only because the linked
    // folder is not entered.
    QVERIFY(writeFile(outside + QStringLiteral("/local_out.json"), record("linked-folder")));
    // The target's own name lacks the prefix; the name of the link, local_l.json, is the one that
    // counts.
    QVERIFY(writeFile(outside + QStringLiteral("/file.json"), record("linked-file")));
    QVERIFY(QFile::link(outside, root + QStringLiteral("/linked")));
    QVERIFY(QFile::link(
        outside + QStringLiteral("/file.json"), root + QStringLiteral("/local_l.json")));
    // The device never reaches an end, so reading it whole through this link would not return.
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), root + QStringLiteral("/local_zero.json")));

    // The walk goes down a bounded number of folders.
    QString deepest = QStringLiteral("n");
    // Starting from one folder, the loop adds maxWalkDepth - 1 more. A limit of 3 would give
    // n/n/n, the deepest folder still read.
    for (int depth = 1; depth < SessionScanner::maxWalkDepth; ++depth)
        deepest += QStringLiteral("/n");
    QVERIFY(put(deepest + QStringLiteral("/local_limit.json"), record("at-depth-limit")));
    // One folder further down, so the same kind of file is no longer found.
    QVERIFY(put(deepest + QStringLiteral("/n/local_beyond.json"), record("beyond-depth-limit")));

    // The ids are in sorted order, where "<" comes before the letters.
    QCOMPARE(idsOf(SessionScanner(paths).desktopRecords()),
        (QStringList {QStringLiteral("<none>"), QStringLiteral("at-depth-limit"),
            QStringLiteral("in-hidden-folder"), QStringLiteral("linked-file"),
            QStringLiteral("top"), QStringLiteral("two-below")}));
}

void TestDesktopRecords::missingFolder()
{
    TestHome home;
    // Nothing is put into the home first; the walk has to give an empty list here.
    QVERIFY(SessionScanner(ClaudePaths(home.dirs())).desktopRecords().isEmpty());
}

void TestDesktopRecords::linkLoopEndsTheWalk()
{
    TestHome home;
    const ClaudePaths paths(home.dirs());
    const QString root = paths.desktopRecordsDir();
    QVERIFY(writeFile(root + QStringLiteral("/s/local_1.json"), record("one")));
    // Following this link would lead to s/back/s/back and so on, with the same record found again
    // at each round.
    QVERIFY(QFile::link(root, root + QStringLiteral("/s/back")));
    QVERIFY(QFile::link(QStringLiteral("."), root + QStringLiteral("/self")));
    // The id appears exactly once, so neither link was followed to a second copy.
    QCOMPARE(idsOf(SessionScanner(paths).desktopRecords()), QStringList {QStringLiteral("one")});
}

// The two stamp functions defined below belong to the same class; their declarations above are
// enough for this main function.
QTEST_GUILESS_MAIN(TestDesktopRecords)
#include "tst_desktoprecords.moc"

void TestDesktopRecords::stampMatchesTheRecord_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("usable");
    // 0 stands for a record without any activity time.
    QTest::addColumn<qint64>("activityMs");
    QTest::newRow("captured shape")
        << QByteArray(R"({"sessionId":"local_1","cliSessionId":"c1",)"
                      R"("lastAssistantCliSessionId":"c2","cwd":"/w/app","title":"T",)"
                      R"("createdAt":1772350000000,"lastActivityAt":1772357400000,)"
                      R"("isArchived":false})")
        << true << qint64(1772357400000);
    // The later of the two times counts, so here the creation time wins over 5.
    QTest::newRow("created after the last activity")
        << QByteArray(R"({"sessionId":"s","createdAt":1772357400001,"lastActivityAt":5})") << true
        << qint64(1772357400001);
    QTest::newRow("no times") << QByteArray(R"({"sessionId":"s"})") << true << qint64(0);
    // Neither value is usable, as 1e300 is beyond any date and the other is a string. The record
    // is kept, just without a time.
    QTest::newRow("times out of range or of another type")
        << QByteArray(R"({"sessionId":"s","createdAt":1e300,"lastActivityAt":"1772357400000"})")
        << true << qint64(0);
    QTest::newRow("the same CLI id twice")
        << QByteArray(R"({"sessionId":"s","cliSessionId":"c","lastAssistantCliSessionId":"c"})")
        << true << qint64(0);
    // A CLI id that is not a string counts as absent and does not cost the record.
    QTest::newRow("CLI ids of another type")
        << QByteArray(R"({"sessionId":"s","cliSessionId":7,"lastAssistantCliSessionId":null})")
        << true << qint64(0);
    // The string "true" does not archive a record, so this one stays usable.
    QTest::newRow("archived only by the boolean true")
        << QByteArray(R"({"sessionId":"s","isArchived":"true","lastActivityAt":10})") << true
        << qint64(10);
    // Neither a stamp nor a record is made of an archived session.
    QTest::newRow("archived") << QByteArray(R"({"sessionId":"s","isArchived":true})") << false
                              << qint64(0);
    QTest::newRow("no session id") << QByteArray(R"({"cliSessionId":"c"})") << false << qint64(0);
    // The last column is not looked at in unusable rows, since the test returns before comparing
    // it.
    QTest::newRow("a number for a session id")
        << QByteArray(R"({"sessionId":42,"lastActivityAt":10})") << false << qint64(0);
}

// What is kept of every record says what its texts say, so that a record ranked by its stamp
// is the record shown.
void TestDesktopRecords::stampMatchesTheRecord()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, usable);
    QFETCH(qint64, activityMs);
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    const std::optional<DesktopStamp> stamp = DesktopStamp::from(object);
    const std::optional<DesktopRecord> record
        = DesktopRecord::from(object, QStringLiteral("https://claude.ai"));
    QCOMPARE(stamp.has_value(), usable);
    QCOMPARE(record.has_value(), usable);
    if (!usable)
        return;
    // Two routes to one stamp: straight from the JSON, and by way of the full record.
    QCOMPARE(*stamp, DesktopStamp::of(*record));
    QCOMPARE(stamp->hasActivity, activityMs != 0);
    // Without activity the stamp must hold 0 here, not a leftover or a distant date.
    QCOMPARE(stamp->activityMs, activityMs);
    QCOMPARE(stamp->session, DesktopStamp::hashOf(record->sessionId()));
}
