/*
 * Puts DesktopIndex through random adds, replacements and removals, and after each batch compares
 * its answers with those found by scanning a std::map that got the same changes. A data row fixes
 * the seed and the batch size, so a failing sequence can be repeated. Ids and times come from
 * small pools, which forces shared keys and ties. The activity list is compared in order, the id
 * lookups without regard to it.
 */
#include "model/clock.h"
#include "sessions/desktopindex.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <map>
#include <vector>

namespace {

// Session and CLI ids are drawn from this one pool, so a lookup that mixed up the two kinds would
// return wrong files.
const QStringList kIds = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
    QStringLiteral("d"), QStringLiteral("e")};

DesktopStamp randomStamp(QRandomGenerator &random)
{
    DesktopStamp stamp;
    stamp.session = DesktopStamp::hashOf(kIds.at(random.bounded(kIds.size())));
    // bounded(3) gives 0, 1 or 2, so about two records in three have a CLI id. The flag, not the
    // hash, says whether there is one.
    stamp.hasCliSession = random.bounded(3) != 0;
    if (stamp.hasCliSession)
        stamp.cliSession = DesktopStamp::hashOf(kIds.at(random.bounded(kIds.size())));
    stamp.hasLastAssistantCliSession = random.bounded(3) != 0;
    if (stamp.hasLastAssistantCliSession)
        stamp.lastAssistantCliSession = DesktopStamp::hashOf(kIds.at(random.bounded(kIds.size())));
    // Few distinct times, so that many records tie.
    stamp.hasActivity = random.bounded(5) != 0;
    // The offsets run from 0 to 5 seconds, so at most six distinct times are spread over up to 300
    // files.
    if (stamp.hasActivity)
        stamp.activityMs = 1772357400000 + 1000 * qint64(random.bounded(6));
    return stamp;
}

std::vector<quint32> sorted(std::vector<quint32> files)
{
    // Duplicates are kept, so a file reported once too often still makes the comparison fail.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

// The index against the plainest model of it: a map from file to stamp, looked through in full.
class TestDesktopIndex : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void agreesWithAPlainMap_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("changesPerLook");
        // Few changes are put in place one by one, many are sorted in together.
        for (const quint32 seed : {1u, 7u, 20261216u}) {
            for (const int changes : {1, 5, 40, 400})
                QTest::addRow("seed %u, %d changes a look", seed, changes) << seed << changes;
        }
    }

    void agreesWithAPlainMap()
    {
        QFETCH(quint32, seed);
        QFETCH(int, changesPerLook);
        QRandomGenerator random(seed);
        DesktopIndex index;
        std::map<quint32, DesktopStamp> model;
        // Records without activity rank as if last active at this time, not as if at 0.
        const qint64 distantPastMs = Time::distantPast().toMSecsSinceEpoch();
        for (int look = 0; look < 60; ++look) {
            for (int i = 0; i < changesPerLook; ++i) {
                const quint32 file = random.bounded(300);
                const auto kept = model.find(file);
                // A record comes, changes (goes and comes back, as a file read again does, at
                // times with the same stamp) or goes.
                if (kept == model.end()) {
                    const DesktopStamp stamp = randomStamp(random);
                    index.add(file, stamp);
                    model.emplace(file, stamp);
                } else if (random.bounded(2)) {
                    // The index is given the stamp the file was added with, so the model keeps the
                    // old stamp until the removal is done.
                    index.remove(file, kept->second);
                    const DesktopStamp stamp
                        = random.bounded(4) == 0 ? kept->second : randomStamp(random);
                    index.add(file, stamp);
                    kept->second = stamp;
                } else {
                    index.remove(file, kept->second);
                    model.erase(kept);
                }
            }

            std::vector<DesktopIndex::Active> expected;
            for (const auto &[file, stamp] : model)
                expected.push_back({stamp.hasActivity ? stamp.activityMs : distantPastMs, file});
            // Newest first, and at equal times the lower file number first: files 7 and 3 with the
            // same time come out as 3, 7. File numbers are unique, so exactly one order is right.
            std::sort(expected.begin(), expected.end(), [](const auto &a, const auto &b) {
                return a.ms != b.ms ? a.ms > b.ms : a.file < b.file;
            });
            QVERIFY(index.byActivity() == expected);
            QCOMPARE(index.size(), qsizetype(model.size()));

            for (const QString &id : kIds) {
                const quint32 hash = DesktopStamp::hashOf(id);
                std::vector<quint32> bySession;
                std::vector<quint32> byCli;
                for (const auto &[file, stamp] : model) {
                    if (stamp.session == hash)
                        bySession.push_back(file);
                    if (stamp.hasCliSession && stamp.cliSession == hash)
                        byCli.push_back(file);
                    // Not an else: a record with the same id in both CLI fields is expected twice,
                    // and forCliSession() has to report it twice.
                    if (stamp.hasLastAssistantCliSession && stamp.lastAssistantCliSession == hash)
                        byCli.push_back(file);
                }
                std::vector<quint32> found;
                index.forSession(id, [&](quint32 file) { found.push_back(file); });
                QVERIFY(sorted(found) == sorted(bySession));
                found.clear();
                index.forCliSession(id, [&](quint32 file) { found.push_back(file); });
                QVERIFY(sorted(found) == sorted(byCli));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestDesktopIndex)
#include "tst_desktopindex.moc"
