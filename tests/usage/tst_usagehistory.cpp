#include "mockclock.h"
#include "scratchmounts.h"
#include "testhome.h"

#include "usage/usagedatabase.h"
#include "usage/usagehistory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>
#include <sqlite3.h>

namespace {

const QDateTime kStart(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);
const QString kSession = QStringLiteral("five_hour");
const QString kWeek = QStringLiteral("seven_day");

UsageWindow window(const QString &id, double percent, const std::optional<QDateTime> &resetsAt)
{
    return {id, id, percent, resetsAt};
}

UsageReport report(const QDateTime &at, const QList<UsageWindow> &windows)
{
    UsageReport result;
    result.fetchedAt = at;
    result.windows = windows;
    return result;
}

QList<double> percents(const QList<UsageSample> &samples)
{
    QList<double> result;
    for (const UsageSample &sample : samples)
        result.append(sample.percent);
    return result;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

// A query's rows of one column, as texts.
std::optional<QList<QStringList>> column(std::initializer_list<const char *> texts)
{
    QList<QStringList> rows;
    for (const char *text : texts)
        rows.append({QString::fromLatin1(text)});
    return rows;
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// A connection of the test's own, as another program would open the file.
class Sql
{
public:
    explicit Sql(const QString &path)
    {
        sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
    }
    ~Sql() { sqlite3_close(m_db); }
    Sql(const Sql &) = delete;
    Sql &operator=(const Sql &) = delete;

    int exec(const char *sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }

    // The rows, each column as text; none when the query fails.
    std::optional<QList<QStringList>> rows(const char *sql)
    {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK)
            return std::nullopt;
        const auto finalize = qScopeGuard([statement] { sqlite3_finalize(statement); });
        QList<QStringList> result;
        int code = SQLITE_ROW;
        while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
            QStringList row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i)
                row.append(QString::fromUtf8(
                    reinterpret_cast<const char *>(sqlite3_column_text(statement, i))));
            result.append(row);
        }
        if (code != SQLITE_DONE)
            return std::nullopt;
        return result;
    }

    // The first column of the first row; -1 when the query fails.
    qint64 number(const char *sql)
    {
        const auto found = rows(sql);
        return found && !found->isEmpty() ? found->first().first().toLongLong() : -1;
    }

private:
    sqlite3 *m_db = nullptr;
};

// The warnings of the store's category, while it lives.
class StoreWarnings
{
public:
    StoreWarnings()
    {
        s_self = this;
        m_previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
                if (type == QtWarningMsg && qstrcmp(context.category, "tolvane.usage") == 0) {
                    const QMutexLocker lock(&s_mutex);
                    s_self->m_messages.append(message);
                }
            });
    }
    ~StoreWarnings()
    {
        qInstallMessageHandler(m_previous);
        s_self = nullptr;
    }
    QStringList messages() const
    {
        const QMutexLocker lock(&s_mutex);
        return m_messages;
    }

private:
    static inline QMutex s_mutex;
    static inline StoreWarnings *s_self = nullptr;
    QtMessageHandler m_previous = nullptr;
    QStringList m_messages;
};

} // namespace

class TestUsageHistory : public QObject
{
    Q_OBJECT

    QString databaseIn(const TestHome &home) const
    {
        return home.path() + QStringLiteral("/.local/state/tolvane/usage.sqlite");
    }

    // A history on `path` whose samples of earlier runs are in memory.
    std::unique_ptr<UsageHistory> loadedHistory(const QString &path, const MockClock &clock)
    {
        auto history = std::make_unique<UsageHistory>(path, clock.clock());
        history->waitForWorker();
        return history;
    }

    // Records `reports` and waits for their writes; how many of them reached the disk.
    int recordAll(UsageHistory &history, const QList<UsageReport> &reports)
    {
        QSignalSpy attempts(&history, &UsageHistory::writeAttempted);
        for (const UsageReport &each : reports)
            history.record(each);
        history.waitForWorker();
        int stored = 0;
        for (const QList<QVariant> &attempt : std::as_const(attempts))
            stored += attempt.first().toBool() ? 1 : 0;
        return stored;
    }

private Q_SLOTS:
    void samplesSurviveARestart()
    {
        TestHome home;
        MockClock clock(kStart);
        const QString path = databaseIn(home);
        // The service gives reset moments to the microsecond and may move them by a second.
        const QDateTime sessionReset = kStart.addSecs(3 * 3600).addMSecs(123);
        const QDateTime weekReset = kStart.addDays(4);
        const QList<UsageReport> reports = {
            report(kStart.addSecs(-240).addMSecs(700),
                {window(kSession, 12.345678, sessionReset), window(kWeek, 40, weekReset),
                    window(QStringLiteral("overage"), 3, std::nullopt)}),
            report(kStart.addSecs(-120),
                {window(kSession, 13, sessionReset.addMSecs(1000)),
                    window(kWeek, 40.5, weekReset)}),
            report(kStart, {window(kSession, 14, sessionReset.addMSecs(-800))}),
        };
        QList<UsageSample> session;
        QList<UsageSample> week;
        {
            const auto history = loadedHistory(path, clock);
            QVERIFY(history->isLoaded());
            QCOMPARE(recordAll(*history, reports), 3);
            session = history->samples(kSession, sessionReset);
            week = history->samples(kWeek, weekReset);
        }
        QCOMPARE(percents(session), QList<double>({12.345678, 13, 14}));
        // Fetch times are kept to the second, reset moments to the millisecond.
        QCOMPARE(session.first().at, kStart.addSecs(-240));
        QCOMPARE(session.at(1).resetsAt, std::optional(sessionReset.addMSecs(1000)));
        QCOMPARE(session.at(2).resetsAt, std::optional(sessionReset.addMSecs(-800)));

        UsageHistory reopened(path, clock.clock());
        QSignalSpy loaded(&reopened, &UsageHistory::loaded);
        // Recorded before the stored samples are in: they join them in time order.
        clock.advance(120);
        reopened.record(report(clock.now(), {window(kSession, 15, sessionReset)}));
        QVERIFY(loaded.wait(5000));
        QVERIFY(reopened.isLoaded());
        QCOMPARE(reopened.windowIds(), QStringList({kSession, QStringLiteral("overage"), kWeek}));
        QCOMPARE(reopened.samples(kWeek, weekReset), week);
        const QList<UsageSample> now = reopened.samples(kSession, sessionReset);
        QCOMPARE(now.mid(0, 3), session);
        QCOMPARE(now.size(), 4);
        QCOMPARE(now.last(), (UsageSample {clock.now(), 15, sessionReset}));
        QCOMPARE(percents(reopened.samples(QStringLiteral("overage"), std::nullopt)),
            QList<double>({3}));
    }

    void makesAnOwnerOnlyFolderAndAVersionedSchema()
    {
        TestHome home;
        MockClock clock(kStart);
        const QString path = databaseIn(home);
        {
            const auto history = loadedHistory(path, clock);
            QCOMPARE(recordAll(*history, {report(kStart, {window(kSession, 1, std::nullopt)})}), 1);
        }
        QCOMPARE(QFileInfo(QFileInfo(path).path()).permissions(),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
        Sql sql(path);
        QCOMPARE(sql.number("PRAGMA user_version"), qint64(UsageDatabase::schemaVersion));
        QCOMPARE(sql.rows("PRAGMA journal_mode"), column({"wal"}));
    }

    void destructionWritesWhatIsQueued()
    {
        TestHome home;
        MockClock clock(kStart);
        const QString path = databaseIn(home);
        {
            UsageHistory history(path, clock.clock());
            for (int i = 0; i < 50; ++i)
                history.record(report(kStart.addSecs(120 * i),
                    {window(kSession, i, kStart.addDays(1)), window(kWeek, i, kStart.addDays(5))}));
        }
        Sql sql(path);
        QCOMPARE(sql.number("SELECT count(*) FROM samples"), qint64(100));
        QCOMPARE(sql.rows("PRAGMA integrity_check"), column({"ok"}));
    }

    void lookup_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("id");
        QTest::addColumn<std::optional<QDateTime>>("resetsAt");
        QTest::addColumn<QList<double>>("expected");
        const QDateTime reset = kStart.addSecs(3600);
        for (const char *source : {"memory", "reloaded", "database"}) {
            const QString from = QString::fromLatin1(source);
            QTest::addRow("%s: the instance's own moment", source)
                << from << kSession << std::optional(reset) << QList<double>({10, 20, 50});
            // 10 is 60 s away, 20 59 s, 50 90 s.
            QTest::addRow("%s: a minute later", source)
                << from << kSession << std::optional(reset.addSecs(60)) << QList<double>({10, 20});
            QTest::addRow("%s: just over a minute later", source)
                << from << kSession << std::optional(reset.addSecs(61)) << QList<double>({20});
            QTest::addRow("%s: the next instance", source)
                << from << kSession << std::optional(reset.addSecs(5 * 3600))
                << QList<double>({30});
            QTest::addRow("%s: between instances", source)
                << from << kSession << std::optional(reset.addSecs(2 * 3600)) << QList<double>();
            QTest::addRow("%s: no reset moment", source)
                << from << kSession << std::optional<QDateTime>() << QList<double>({40});
            QTest::addRow("%s: unknown window", source) << from << QStringLiteral("seven_day_opus")
                                                        << std::optional(reset) << QList<double>();
            QTest::addRow("%s: ids are exact", source)
                << from << QStringLiteral("Five_Hour") << std::optional(reset) << QList<double>();
        }
    }

    void lookup()
    {
        QFETCH(QString, source);
        QFETCH(QString, id);
        QFETCH(std::optional<QDateTime>, resetsAt);
        QFETCH(QList<double>, expected);
        TestHome home;
        MockClock clock(kStart);
        const QString path = databaseIn(home);
        const QDateTime reset = kStart.addSecs(3600);
        auto history = loadedHistory(path, clock);
        QCOMPARE(
            recordAll(*history,
                {
                    report(kStart.addSecs(-600), {window(kSession, 10, reset)}),
                    report(kStart.addSecs(-480), {window(kSession, 20, reset.addSecs(1))}),
                    report(kStart.addSecs(-360), {window(kSession, 30, reset.addSecs(5 * 3600))}),
                    report(kStart.addSecs(-240), {window(kSession, 40, std::nullopt)}),
                    report(kStart.addSecs(-120), {window(kSession, 50, reset.addSecs(-30))}),
                }),
            5);

        QList<UsageSample> found;
        if (source == QLatin1String("memory")) {
            found = history->samples(id, resetsAt);
        } else if (source == QLatin1String("reloaded")) {
            history.reset();
            history = loadedHistory(path, clock);
            found = history->samples(id, resetsAt);
        } else {
            history.reset();
            UsageDatabase database(path);
            QVERIFY(!database.open());
            const auto read = database.samples(id, resetsAt);
            QVERIFY(!read.failure);
            found = read.value;
        }
        QCOMPARE(percents(found), expected);
        for (const UsageSample &sample : std::as_const(found)) {
            QCOMPARE(bool(sample.resetsAt), bool(resetsAt));
            QVERIFY(!resetsAt || std::abs(sample.resetsAt->secsTo(*resetsAt)) <= 60);
        }
    }

    void onlyFinitePercentsAreStoredAsReceived()
    {
        TestHome home;
        MockClock clock(kStart);
        const QString path = databaseIn(home);
        const double inf = std::numeric_limits<double>::infinity();
        const QList<UsageWindow> windows = {
            window(QStringLiteral("nan"), std::nan(""), std::nullopt),
            window(QStringLiteral("inf"), inf, std::nullopt),
            window(QStringLiteral("-inf"), -inf, std::nullopt),
            window(QStringLiteral("negative"), -7.25, std::nullopt),
            window(QStringLiteral("huge"), 1e308, std::nullopt),
            window(QStringLiteral("zero"), 0, std::nullopt),
            // Two decimals are kept as hundredths on disk, anything finer as a real: both
            // read back exactly.
            window(QStringLiteral("precise"), 41.37, std::nullopt),
            window(QStringLiteral("odd"), 0.1 + 0.2, std::nullopt),
        };
        const QStringList kept = {QStringLiteral("huge"), QStringLiteral("negative"),
            QStringLiteral("odd"), QStringLiteral("precise"), QStringLiteral("zero")};
        const QList<double> values = {1e308, -7.25, 0.1 + 0.2, 41.37, 0};
        {
            const auto history = loadedHistory(path, clock);
            QCOMPARE(recordAll(*history, {report(kStart, windows)}), 1);
            QCOMPARE(history->windowIds(), kept);
            for (qsizetype i = 0; i < kept.size(); ++i)
                QCOMPARE(percents(history->samples(kept.at(i), std::nullopt)),
                    QList<double>({values.at(i)}));
        }
        Sql sql(path);
        QCOMPARE(sql.number("SELECT count(*) FROM samples"), qint64(5));
        const auto reopened = loadedHistory(path, clock);
        QCOMPARE(reopened->windowIds(), kept);
        for (qsizetype i = 0; i < kept.size(); ++i)
            QCOMPARE(percents(reopened->samples(kept.at(i), std::nullopt)),
                QList<double>({values.at(i)}));
    }

    void memoryHoldsTheLastEightDays()
    {
        TestHome home;
        MockClock clock(kStart);
        const QString path = databaseIn(home);
        {
            const auto history = loadedHistory(path, clock);
            QCOMPARE(recordAll(*history,
                         {report(kStart.addDays(-9), {window(kWeek, 1, std::nullopt)}),
                             report(kStart.addDays(-7), {window(kWeek, 2, std::nullopt)}),
                             report(kStart, {window(kWeek, 3, std::nullopt)})}),
                3);
            QCOMPARE(percents(history->samples(kWeek, std::nullopt)), QList<double>({2, 3}));
            // A day later the second has gone from memory too, not from the file.
            clock.advance(86400 + 1);
            history->record(report(clock.now(), {window(kSession, 4, std::nullopt)}));
            QCOMPARE(percents(history->samples(kWeek, std::nullopt)), QList<double>({3}));
        }
        QCOMPARE(Sql(path).number("SELECT count(*) FROM samples"), qint64(4));
        clock.set(kStart);
        const auto reopened = loadedHistory(path, clock);
        QCOMPARE(percents(reopened->samples(kWeek, std::nullopt)), QList<double>({2, 3}));
    }

    void retentionDeletesOnlyWhatIsOlderThan35Days()
    {
        TestHome home;
        const QString path = databaseIn(home);
        const QDateTime day0 = kStart;
        MockClock clock(day0.addDays(-50));
        const QList<int> daysAgo = {40, 36, 35, 34, 1};
        {
            const auto history = loadedHistory(path, clock);
            QList<UsageReport> reports;
            // Each in an instance of its own, so emptied instances show.
            for (int days : daysAgo)
                reports.append(report(
                    day0.addDays(-days), {window(kWeek, days, day0.addDays(-days).addSecs(3600))}));
            QCOMPARE(recordAll(*history, reports), int(reports.size()));
        }
        Sql sql(path);
        const auto storedDays = [&] {
            QList<int> days;
            const auto rows = sql.rows("SELECT at FROM samples ORDER BY at");
            for (const QStringList &row : rows.value_or(QList<QStringList>()))
                days.append(int((day0.toSecsSinceEpoch() - row.first().toLongLong()) / 86400));
            return days;
        };
        QCOMPARE(storedDays(), daysAgo);

        // Opened on day 0: the pruning of the day.
        clock.set(day0);
        const auto history = loadedHistory(path, clock);
        QCOMPARE(storedDays(), QList<int>({35, 34, 1}));
        QCOMPARE(sql.number("SELECT count(*) FROM instances"), qint64(3));

        // Not again until a day has passed, then with the day's cutoff.
        clock.advance(23 * 3600);
        QCOMPARE(
            recordAll(*history, {report(clock.now(), {window(kSession, 1, std::nullopt)})}), 1);
        QCOMPARE(storedDays(), QList<int>({35, 34, 1, 0}));
        clock.set(day0.addDays(1));
        QCOMPARE(
            recordAll(*history, {report(clock.now(), {window(kSession, 2, std::nullopt)})}), 1);
        QCOMPARE(storedDays(), QList<int>({34, 1, 0, -1}));
        QCOMPARE(sql.number("SELECT count(*) FROM instances"), qint64(3));
        QCOMPARE(sql.rows("PRAGMA integrity_check"), column({"ok"}));
    }

    void corruptFileIsMovedAside_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("asideName");
        QTest::newRow("garbage, with a -wal") << "garbage"
                                              << "usage.sqlite.corrupt-20260301-093000";
        QTest::newRow("a clobbered page") << "page"
                                          << "usage.sqlite.corrupt-20260301-093000";
        QTest::newRow("the name taken") << "taken"
                                        << "usage.sqlite.corrupt-20260301-093000-2";
    }

    void corruptFileIsMovedAside()
    {
        QFETCH(QString, damage);
        QFETCH(QString, asideName);
        TestHome home;
        MockClock clock(kStart);
        const QString path = databaseIn(home);
        const QString folder = QFileInfo(path).path();
        QVERIFY(QDir().mkpath(folder));
        QByteArray wal;
        if (damage == QLatin1String("garbage")) {
            QVERIFY(writeFile(
                path, QByteArray("not a database, but the user's bytes\n").repeated(200)));
            wal = QByteArray("and neither is this\n").repeated(50);
            QVERIFY(writeFile(path + QStringLiteral("-wal"), wal));
        } else {
            {
                const auto history = loadedHistory(path, clock);
                QList<UsageReport> reports;
                for (int i = 0; i < 1000; ++i)
                    reports.append(report(kStart.addSecs(-120 * i),
                        {window(kSession, i, std::nullopt), window(kWeek, i, std::nullopt)}));
                QCOMPARE(recordAll(*history, reports), 1000);
            }
            QFile file(path);
            QVERIFY(file.size() > 4 * 4096);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek(file.size() - 4096));
            QCOMPARE(file.write(QByteArray(4096, '\xff')), 4096);
            file.close();
            if (damage == QLatin1String("taken"))
                QVERIFY(writeFile(path + QStringLiteral(".corrupt-20260301-093000"), "earlier"));
        }
        const QByteArray original = readFile(path);

        StoreWarnings warnings;
        const QString aside = folder + u'/' + asideName;
        {
            const auto history = loadedHistory(path, clock);
            QCOMPARE(readFile(aside), original);
            QCOMPARE(readFile(aside + QStringLiteral("-wal")), wal);
            if (damage == QLatin1String("taken"))
                QCOMPARE(readFile(path + QStringLiteral(".corrupt-20260301-093000")),
                    QByteArray("earlier"));
            QCOMPARE(history->windowIds(), QStringList());
            QCOMPARE(
                recordAll(*history, {report(kStart, {window(kSession, 77, std::nullopt)})}), 1);
        }
        QCOMPARE(warnings.messages().size(), 1);
        const QString warning = warnings.messages().first();
        QVERIFY2(warning.contains(path) && warning.contains(aside) && warning.contains(u"damaged"),
            qPrintable(warning));

        Sql sql(path);
        QCOMPARE(sql.rows("PRAGMA integrity_check"), column({"ok"}));
        QCOMPARE(sql.number("SELECT count(*) FROM samples"), qint64(1));
        const auto reopened = loadedHistory(path, clock);
        QCOMPARE(percents(reopened->samples(kSession, std::nullopt)), QList<double>({77}));
        QCOMPARE(readFile(aside), original);
    }

    void lockedByAnotherProgram()
    {
        TestHome home;
        MockClock clock(kStart);
        const QString path = databaseIn(home);
        {
            const auto history = loadedHistory(path, clock);
            QCOMPARE(recordAll(*history, {report(kStart, {window(kSession, 1, std::nullopt)})}), 1);
        }
        Sql other(path);
        QCOMPARE(other.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
        StoreWarnings warnings;
        const auto history = loadedHistory(path, clock);
        // Reading goes on beside the other program's write.
        QCOMPARE(percents(history->samples(kSession, std::nullopt)), QList<double>({1}));

        for (int i = 1; i <= 3; ++i) {
            clock.advance(120);
            history->record(report(clock.now(), {window(kSession, 1 + i, std::nullopt)}));
            QCOMPARE(history->samples(kSession, std::nullopt).size(), 1 + i);
        }
        QSignalSpy attempts(history.get(), &UsageHistory::writeAttempted);
        history->waitForWorker();
        QCOMPARE(attempts.size(), 3);
        for (const QList<QVariant> &attempt : std::as_const(attempts))
            QCOMPARE(attempt.first().toBool(), false);
        QCOMPARE(warnings.messages().size(), 1);
        QVERIFY2(warnings.messages().first().contains(path)
                && warnings.messages().first().contains(u"locked by another program"),
            qPrintable(warnings.messages().first()));

        // Once the lock is gone the next write brings the samples that waited.
        QCOMPARE(other.exec("COMMIT"), SQLITE_OK);
        clock.advance(120);
        QCOMPARE(
            recordAll(*history, {report(clock.now(), {window(kSession, 5, std::nullopt)})}), 1);
        QCOMPARE(other.rows("SELECT percent FROM samples ORDER BY at"),
            column({"100", "200", "300", "400", "500"}));
        QCOMPARE(warnings.messages().size(), 1);
    }

    void readersSeeWholeFetches()
    {
        TestHome home;
        MockClock clock(kStart);
        const QString path = databaseIn(home);
        const auto history = loadedHistory(path, clock);
        Sql reader(path);
        QCOMPARE(reader.rows("PRAGMA journal_mode"), column({"wal"}));
        const QStringList ids = {
            kSession, kWeek, QStringLiteral("seven_day_opus"), QStringLiteral("seven_day_sonnet")};
        qint64 seen = 0;
        for (int i = 0; i < 300; ++i) {
            QList<UsageWindow> windows;
            for (const QString &id : ids)
                windows.append(window(id, i % 100, kStart.addDays(3)));
            history->record(report(kStart.addSecs(120 * i), windows));
            // No busy reader, no half of a fetch, never fewer rows than before.
            const auto counts = reader.rows("SELECT count(*), count(DISTINCT at) FROM samples");
            QVERIFY(counts);
            const qint64 rows = counts->first().at(0).toLongLong();
            QCOMPARE(rows, 4 * counts->first().at(1).toLongLong());
            QVERIFY(rows >= seen);
            seen = rows;
        }
        history->waitForWorker();
        QCOMPARE(reader.number("SELECT count(*) FROM samples"), qint64(1200));
        QCOMPARE(reader.rows("PRAGMA integrity_check"), column({"ok"}));
    }

    void walIsMovedIntoTheFileAsItGrows()
    {
        TestHome home;
        MockClock clock(kStart);
        const QString path = databaseIn(home);
        const auto history = loadedHistory(path, clock);
        const QStringList ids = {
            kSession, kWeek, QStringLiteral("seven_day_opus"), QStringLiteral("seven_day_sonnet")};
        QList<UsageReport> reports;
        // Some 2,500 pages of commits, with the instances far apart in the file.
        for (int i = 0; i < 600; ++i) {
            QList<UsageWindow> windows;
            for (qsizetype w = 0; w < ids.size(); ++w)
                windows.append(window(ids.at(w), i, kStart.addDays(w + 1)));
            reports.append(report(kStart.addSecs(120 * i), windows));
        }
        QCOMPARE(recordAll(*history, reports), 600);
        const qint64 wal = QFileInfo(path + QStringLiteral("-wal")).size();
        QVERIFY2(wal <= qint64(UsageDatabase::checkpointPages + 10) * (4096 + 24),
            qPrintable(QString::number(wal)));
        QCOMPARE(Sql(path).number("SELECT count(*) FROM samples"), qint64(2400));
    }

    // The cases below need mounts of their own.

    void readOnlyFolder_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("no file yet") << false;
        QTest::newRow("a file from before") << true;
    }

    void readOnlyFolder()
    {
        QFETCH(bool, existing);
        if (!ScratchMounts::available())
            QSKIP("needs root, in a mount namespace of its own (privatemounts.sh)");
        TestHome home;
        const auto unmount = qScopeGuard(&ScratchMounts::unmountAll);
        MockClock clock(kStart);
        const QString path = databaseIn(home);
        const QString folder = QFileInfo(path).path();
        QVERIFY(QDir().mkpath(folder));
        if (existing) {
            const auto history = loadedHistory(path, clock);
            QCOMPARE(recordAll(*history, {report(kStart, {window(kSession, 1, std::nullopt)})}), 1);
        }
        const QByteArray before = readFile(path);
        const QStringList files = entries(folder);
        QVERIFY(!ScratchMounts::makeReadOnly(folder));

        StoreWarnings warnings;
        const auto history = loadedHistory(path, clock);
        QVERIFY(history->isLoaded());
        QList<UsageReport> reports;
        for (int i = 1; i <= 3; ++i)
            reports.append(report(kStart.addSecs(120 * i), {window(kWeek, i, std::nullopt)}));
        QCOMPARE(recordAll(*history, reports), 0);
        QCOMPARE(percents(history->samples(kWeek, std::nullopt)), QList<double>({1, 2, 3}));
        QCOMPARE(warnings.messages().size(), 1);
        QVERIFY2(warnings.messages().first().contains(path)
                && warnings.messages().first().contains(u"can't be written"),
            qPrintable(warnings.messages().first()));
        QCOMPARE(entries(folder), files);
        QCOMPARE(readFile(path), before);
    }

    void fullDisk_data()
    {
        QTest::addColumn<bool>("fullAtStart");
        QTest::newRow("full when opened") << true;
        QTest::newRow("filled while running") << false;
    }

    void fullDisk()
    {
        QFETCH(bool, fullAtStart);
        if (!ScratchMounts::available())
            QSKIP("needs root, in a mount namespace of its own (privatemounts.sh)");
        TestHome home;
        const auto unmount = qScopeGuard(&ScratchMounts::unmountAll);
        MockClock clock(kStart);
        const QString path = databaseIn(home);
        const QString folder = QFileInfo(path).path();
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(!ScratchMounts::mountTmpfs(folder, 512 * 1024));
        {
            const auto history = loadedHistory(path, clock);
            QCOMPARE(recordAll(*history, {report(kStart, {window(kSession, 0, std::nullopt)})}), 1);
        }
        if (fullAtStart)
            QVERIFY(!ScratchMounts::fill(folder, 0));

        StoreWarnings warnings;
        const auto history = loadedHistory(path, clock);
        QCOMPARE(percents(history->samples(kSession, std::nullopt)),
            fullAtStart ? QList<double>() : QList<double>({0}));
        if (!fullAtStart)
            QVERIFY(!ScratchMounts::fill(folder, 0));
        QList<UsageReport> reports;
        for (int i = 1; i <= 20; ++i)
            reports.append(report(kStart.addSecs(120 * i),
                {window(kSession, i, std::nullopt), window(kWeek, i, std::nullopt)}));
        QCOMPARE(recordAll(*history, reports), 0);
        QCOMPARE(history->samples(kWeek, std::nullopt).size(), 20);
        QCOMPARE(warnings.messages().size(), 1);
        QVERIFY2(warnings.messages().first().contains(path)
                && warnings.messages().first().contains(u"disk is full"),
            qPrintable(warnings.messages().first()));

        // Room again: the samples that waited are written with the next.
        QVERIFY(QFile::remove(folder + QStringLiteral("/fill")));
        QCOMPARE(recordAll(*history,
                     {report(kStart.addSecs(120 * 21), {window(kWeek, 21, std::nullopt)})}),
            1);
        QCOMPARE(warnings.messages().size(), 1);
        Sql sql(path);
        QCOMPARE(sql.number("SELECT count(*) FROM samples"), qint64(1 + 40 + 1));
        QCOMPARE(sql.rows("PRAGMA integrity_check"), column({"ok"}));
    }
};

QTEST_GUILESS_MAIN(TestUsageHistory)
#include "tst_usagehistory.moc"
