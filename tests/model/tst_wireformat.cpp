#include "model/wireformat.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <limits>

namespace {

QDateTime utc(int h, int m, int s, int ms = 0)
{
    return QDateTime(QDate(2025, 3, 1), QTime(h, m, s, ms), Qt::UTC);
}

SessionInfo bareRow(const QString &id)
{
    SessionInfo row;
    row.id = id;
    row.title = QStringLiteral("Fix the build");
    row.project = QStringLiteral("app");
    row.cwd = QStringLiteral("/home/me/app");
    row.state = SessionState::running;
    row.source = QStringLiteral("terminal");
    row.lastActivity = utc(9, 30, 0);
    return row;
}

UsageReport fullReport()
{
    UsageReport report;
    report.windows = {{QStringLiteral("five_hour"), QStringLiteral("5-hour"), 42.5, utc(12, 0, 0)},
        {QStringLiteral("seven_day"), QStringLiteral("Weekly"), 7, std::nullopt}};
    report.plan = QStringLiteral("Max");
    report.fetchedAt = utc(9, 29, 0);
    report.error = QStringLiteral("Usage is unavailable (HTTP 500).");
    report.signInProblem = QStringLiteral("Claude sign-in expired.");
    report.loginExpiresAt = utc(23, 0, 0);
    return report;
}

QJsonObject objectOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

class TestWireFormat : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void bareRowHasSevenMembers()
    {
        const auto json = WireFormat::encode(bareRow(QStringLiteral("a")));
        QVERIFY(json);
        const QStringList keys = objectOf(*json).keys();
        QCOMPARE(keys.size(), 7);
        for (const char *k : {"id", "title", "project", "cwd", "state", "source", "lastActivity"})
            QVERIFY2(keys.contains(QLatin1String(k)), k);
        QVERIFY(!json->contains("null"));
    }

    void snapshotWithoutUsageHasNoUsageMember()
    {
        Snapshot s {utc(9, 30, 0), QStringLiteral("Desk"), std::nullopt, {}, true};
        const auto json = WireFormat::encode(s);
        QVERIFY(json);
        QVERIFY(!objectOf(*json).contains(QLatin1String("usage")));
        QCOMPARE(*json,
            QByteArray(R"({"generatedAt":"2025-03-01T09:30:00Z","hostName":"Desk",)"
                       R"("sessions":[],"hooksInstalled":true})"));

        const auto nullUsage = WireFormat::decodeSnapshot(
            R"({"generatedAt":"2025-03-01T09:30:00Z","hostName":"Desk","usage":null,)"
            R"("sessions":[],"hooksInstalled":false})");
        QVERIFY(nullUsage);
        QVERIFY(!nullUsage->usage);
    }

    void fullRecordsRoundTrip()
    {
        SessionInfo row = bareRow(QStringLiteral("b"));
        row.detail = QStringLiteral("Using Bash");
        row.model = QStringLiteral("claude-opus");
        row.stateSince = utc(9, 29, 58);
        row.remoteURL = QStringLiteral("https://claude.ai/code/x");
        Snapshot s {utc(9, 30, 0), QStringLiteral("Desk \"2\""), fullReport(),
            {bareRow(QStringLiteral("a")), row}, false};
        const auto json = WireFormat::encode(s);
        QVERIFY(json);
        const auto back = WireFormat::decodeSnapshot(*json);
        QVERIFY(back);
        QCOMPARE(*back, s);

        const auto report = WireFormat::encode(fullReport());
        QVERIFY(report);
        QCOMPARE(WireFormat::decodeUsageReport(*report), std::optional(fullReport()));
    }

    void datesDropTheFraction()
    {
        QCOMPARE(
            WireFormat::formatDate(utc(9, 30, 0, 750)), QStringLiteral("2025-03-01T09:30:00Z"));
        // A time given in another zone is written in UTC.
        const QDateTime plusTwo(QDate(2025, 3, 1), QTime(11, 30), Qt::OffsetFromUTC, 7200);
        QCOMPARE(WireFormat::formatDate(plusTwo), QStringLiteral("2025-03-01T09:30:00Z"));
    }

    void parseDate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected"); // invalid: must fail
        QTest::newRow("utc") << "2025-03-01T09:30:00Z" << utc(9, 30, 0);
        QTest::newRow("offset") << "2025-03-01T11:30:00+02:00" << utc(9, 30, 0);
        QTest::newRow("negative offset") << "2025-03-01T04:30:00-05:00" << utc(9, 30, 0);
        QTest::newRow("fraction") << "2025-03-01T09:30:00.750Z" << QDateTime();
        QTest::newRow("no zone") << "2025-03-01T09:30:00" << QDateTime();
        QTest::newRow("date only") << "2025-03-01" << QDateTime();
        QTest::newRow("month 13") << "2025-13-01T09:30:00Z" << QDateTime();
        QTest::newRow("february 30") << "2025-02-30T09:30:00Z" << QDateTime();
        QTest::newRow("space separator") << "2025-03-01 09:30:00Z" << QDateTime();
        QTest::newRow("empty") << "" << QDateTime();
    }

    void parseDate()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const auto parsed = WireFormat::parseDate(text);
        if (!expected.isValid()) {
            QVERIFY(!parsed);
            return;
        }
        QVERIFY(parsed);
        QCOMPARE(*parsed, expected);
    }

    void readingFailsAsAWhole_data()
    {
        QTest::addColumn<QByteArray>("json");
        const QByteArray good
            = R"({"id":"a","title":"t","project":"p","cwd":"","state":"complete",)"
              R"("source":"terminal","lastActivity":"2025-03-01T09:30:00Z"})";
        QVERIFY(WireFormat::decodeSessionInfo(good));
        auto with
            = [&](const char *from, const char *to) { return QByteArray(good).replace(from, to); };
        QTest::newRow("state in other case") << with("\"complete\"", "\"Complete\"");
        QTest::newRow("NeedsInput") << with("\"complete\"", "\"NeedsInput\"");
        QTest::newRow("state not a case") << with("\"complete\"", "\"waiting\"");
        QTest::newRow("fraction in date") << with("09:30:00Z", "09:30:00.750Z");
        QTest::newRow("missing title") << with("\"title\":\"t\",", "");
        QTest::newRow("title a number") << with("\"title\":\"t\"", "\"title\":1");
        QTest::newRow("optional of wrong type")
            << with("\"cwd\":\"\"", "\"cwd\":\"\",\"detail\":3");
        QTest::newRow("not an object") << QByteArray("[]");
        QTest::newRow("not JSON") << QByteArray("{\"id\":");
    }

    void readingFailsAsAWhole()
    {
        QFETCH(QByteArray, json);
        QVERIFY(!WireFormat::decodeSessionInfo(json));
    }

    void storedReportWithFractionFails()
    {
        const QByteArray json = R"({"windows":[],"fetchedAt":"2025-03-01T09:30:00.750Z"})";
        QVERIFY(!WireFormat::decodeUsageReport(json));
        QVERIFY(WireFormat::decodeUsageReport(QByteArray(json).replace(".750", "")));
    }

    void optionalNullMeansAbsent()
    {
        const auto row = WireFormat::decodeSessionInfo(
            R"({"id":"a","title":"t","project":"p","cwd":"","state":"running","source":"desktop",)"
            R"("lastActivity":"2025-03-01T09:30:00Z","detail":null,"stateSince":null,"extra":1})");
        QVERIFY(row);
        QVERIFY(!row->detail);
        QVERIFY(!row->stateSince);
    }

    void slashesAreEscaped()
    {
        SessionInfo row = bareRow(QStringLiteral("a"));
        row.cwd = QStringLiteral("/Users/me/project");
        row.title
            = QStringLiteral("back\\slash/ \"quoted\"\t\n\r\b\f\u0001\u001f \u00e9 \U0001F5A5");
        const auto json = WireFormat::encode(row);
        QVERIFY(json);
        QVERIFY(json->contains(R"("cwd":"\/Users\/me\/project")"));
        QVERIFY(!json->contains(R"(":"/)"));
        const auto back = WireFormat::decodeSessionInfo(*json);
        QVERIFY(back);
        QCOMPARE(back->cwd, row.cwd);
        QCOMPARE(back->title, row.title);
    }

    void nonFiniteNumbersRefused()
    {
        for (double bad :
            {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
            UsageReport report = fullReport();
            report.windows[1].percent = bad;
            QVERIFY(!WireFormat::encode(report));
            Snapshot s {utc(9, 30, 0), QStringLiteral("h"), report, {}, false};
            QVERIFY(!WireFormat::encode(s));
        }
    }

    void uniquedKeepsTheFirst()
    {
        SessionInfo firstA = bareRow(QStringLiteral("a"));
        firstA.title = QStringLiteral("first");
        SessionInfo secondA = bareRow(QStringLiteral("a"));
        secondA.title = QStringLiteral("second");
        const auto rows = uniqued(
            {firstA, bareRow(QStringLiteral("b")), secondA, bareRow(QStringLiteral("c"))});
        QStringList ids;
        for (const auto &r : rows)
            ids << r.id;
        QCOMPARE(ids, QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        QCOMPARE(rows[0].title, QStringLiteral("first"));
        QVERIFY(uniqued({}).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestWireFormat)
#include "tst_wireformat.moc"
