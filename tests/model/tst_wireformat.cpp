/*
 * Checks WireFormat's JSON encoding and decoding together with the date limits that Time sets.
 * Fixture builders make records whose dates are valid and whole-second; a test then changes one
 * part and encodes, decodes or compares. Dates get the closest look: throughTheWire() sends one
 * through a session row and back, and textWithOffset() writes the same instant as text for the
 * reader. The rule tested throughout is that what the writer accepts can be read back, equal to
 * the second, and that one bad value refuses the whole record.
 */
#include "model/clock.h"
#include "model/wireformat.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

QDateTime utc(int h, int m, int s, int ms = 0)
{
    return QDateTime(QDate(2025, 3, 1), QTime(h, m, s, ms), Qt::UTC);
}

// Sets just the required members, so the optional ones (detail, model, stateSince, remoteURL) stay
// empty. bareRowHasSevenMembers() counts on that; a new required member has to be added here and
// to its list of keys.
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

// The first window has a reset time and the second has none, so one round trip covers an optional
// date both present and absent. Other tests change windows[1], so the list needs at least two
// entries.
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
    // Text that does not parse gives an empty object, so broken JSON shows up in the callers as
    // missing keys.
    return QJsonDocument::fromJson(json).object();
}

// The last instant the wire format can carry, to the second.
const QDateTime kLastSecond(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC);

// `t` as the wire writes it when it lands in a session row, read back; none if refused.
std::optional<QDateTime> throughTheWire(const QDateTime &t)
{
    SessionInfo row = bareRow(QStringLiteral("a"));
    row.lastActivity = t;
    const auto json = WireFormat::encode(row);
    // An empty result means the writer refused the date. A date that was written but cannot be
    // read comes back as a filled optional holding an invalid date, so callers can tell the two
    // apart.
    if (!json)
        return std::nullopt;
    const auto back = WireFormat::decodeSessionInfo(*json);
    if (!back)
        return QDateTime(); // written but unreadable: the fault this guards against
    return back->lastActivity;
}

// `t` as the internet date-time of its own offset, e.g. 9999-12-31T23:59:59-23:59.
QString textWithOffset(const QDateTime &t, int offsetSeconds)
{
    // Shifts the clock reading, not the instant: 9999-12-31T23:59:59Z at -23:59 reads
    // 9999-12-31T00:00:59.
    const QDateTime local = t.toOffsetFromUtc(offsetSeconds);
    const QDate d = local.date();
    const QTime time = local.time();
    // The sign is printed on its own, so hours and minutes come from the absolute value. For -5400
    // seconds, 5400 / 3600 is 1 and 5400 % 3600 / 60 is 30, which gives -01:30.
    const int magnitude = std::abs(offsetSeconds);
    // The text takes 25 characters and a terminating zero as long as the year has four digits. The
    // caller skips years outside 1 to 9999 for that reason.
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", d.year(),
        d.month(), d.day(), time.hour(), time.minute(), time.second(),
        offsetSeconds < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
    return QString::fromLatin1(text);
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills the table for
// the slot of the same name, which then runs once per row.
class TestWireFormat : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void bareRowHasSevenMembers()
    {
        const auto json = WireFormat::encode(bareRow(QStringLiteral("a")));
        QVERIFY(json);
        const QStringList keys = objectOf(*json).keys();
        // The count and the loop below together pin the exact set of keys: none missing and none
        // extra. Empty optionals must be left out, not written as null.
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
        // Compares bytes, because a parsed QJsonObject sorts its keys and would hide the order of
        // the members. This fixes the order, the compact form and an empty session list written as
        // [].
        QCOMPARE(*json,
            QByteArray(R"({"generatedAt":"2025-03-01T09:30:00Z","hostName":"Desk",)"
                       R"("sessions":[],"hooksInstalled":true})"));

        // The reader is more lenient than the writer: an explicit null for usage is accepted and
        // means the same as leaving it out.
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
        // Puts a bare and a full row side by side, and quotes in the host name that need escaping.
        // Plain equality works after the round trip only because the fixture dates are whole
        // seconds.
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
        // The fraction is cut off, not rounded: 09:30:00.750 becomes 09:30:00 and not 09:30:01.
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
        // The reader refuses a fraction outright instead of dropping it as formatDate() does.
        QTest::newRow("fraction") << "2025-03-01T09:30:00.750Z" << QDateTime();
        QTest::newRow("no zone") << "2025-03-01T09:30:00" << QDateTime();
        QTest::newRow("date only") << "2025-03-01" << QDateTime();
        QTest::newRow("month 13") << "2025-13-01T09:30:00Z" << QDateTime();
        QTest::newRow("february 30") << "2025-02-30T09:30:00Z" << QDateTime();
        QTest::newRow("space separator") << "2025-03-01 09:30:00Z" << QDateTime();
        QTest::newRow("empty") << "" << QDateTime();

        // Found by fuzzing: inside years 1..9999 as written, outside once the offset applies.
        QTest::newRow("past year 9999 in UTC") << "9999-12-31T23:59:59-23:59" << QDateTime();
        // Midnight at +01:00 is 23:00 UTC on the day before, which falls in year 0.
        QTest::newRow("before year 1 in UTC") << "0001-01-01T00:00:00+01:00" << QDateTime();
        // Adding the minute of offset gives 10000-01-01T00:00:59Z, so even the smallest offset can
        // carry a date over the edge.
        QTest::newRow("one minute past the end") << "9999-12-31T23:59:59-00:01" << QDateTime();
        QTest::newRow("year 0") << "0000-12-31T23:59:59Z" << QDateTime();
        QTest::newRow("first instant") << "0001-01-01T00:00:00Z" << Time::distantPast();
        // The opposite case: 23:59 minus 23:59 is midnight UTC, exactly the first instant, so a
        // large offset alone is no reason to refuse.
        QTest::newRow("first instant by offset")
            << "0001-01-01T23:59:00+23:59" << Time::distantPast();
        QTest::newRow("last instant") << "9999-12-31T23:59:59Z" << kLastSecond;
        QTest::newRow("last instant by offset") << "9999-12-31T00:00:59-23:59" << kLastSecond;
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
        // Shows that the unchanged text decodes, so each refusal below comes from the one change
        // made in its row.
        QVERIFY(WireFormat::decodeSessionInfo(good));
        // Works on a copy, since replace() changes the array in place. If the text to replace were
        // not found, the row would stay readable and its test would fail, so a stale pattern
        // cannot go unnoticed.
        auto with
            = [&](const char *from, const char *to) { return QByteArray(good).replace(from, to); };
        QTest::newRow("state in other case") << with("\"complete\"", "\"Complete\"");
        QTest::newRow("NeedsInput") << with("\"complete\"", "\"NeedsInput\"");
        QTest::newRow("state not a case") << with("\"complete\"", "\"waiting\"");
        QTest::newRow("fraction in date") << with("09:30:00Z", "09:30:00.750Z");
        // Takes the trailing comma along with the member, so what remains is valid JSON and the
        // refusal is about the missing title, not the syntax.
        QTest::newRow("missing title") << with("\"title\":\"t\",", "");
        QTest::newRow("title a number") << with("\"title\":\"t\"", "\"title\":1");
        // A wrong type in an optional member is an error for the whole row. Only null or absence
        // counts as not given, as optionalNullMeansAbsent() shows.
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
        // The same report without the fraction must decode, which proves that the fraction alone
        // caused the refusal and that the members left out here are optional.
        QVERIFY(WireFormat::decodeUsageReport(QByteArray(json).replace(".750", "")));
    }

    void optionalNullMeansAbsent()
    {
        // Besides the nulls, this row carries an unknown member, extra, which the reader must
        // ignore rather than refuse.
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
        // A JSON parser reads an escaped and a plain slash alike, so only the raw bytes can show
        // which one was written.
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
            // JSON has no form for NaN or infinity. The bad value sits in the second window, so a
            // check of the first alone would not pass, and the snapshot holding the report must be
            // refused too.
            report.windows[1].percent = bad;
            QVERIFY(!WireFormat::encode(report));
            Snapshot s {utc(9, 30, 0), QStringLiteral("h"), report, {}, false};
            QVERIFY(!WireFormat::encode(s));
        }
    }

    void writerRefusesWhatCannotBeRead_data()
    {
        QTest::addColumn<QDateTime>("date");
        QTest::newRow("invalid") << QDateTime();
        QTest::newRow("a millisecond before year 1") << Time::distantPast().addMSecs(-1);
        QTest::newRow("year 10000") << QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC);
        // 23:00 at two hours behind UTC is 01:00 UTC on 1 January 10000. The year as shown is
        // still 9999, so the check has to use the UTC instant.
        QTest::newRow("year 10000 by offset")
            << QDateTime(QDate(9999, 12, 31), QTime(23, 0), Qt::OffsetFromUTC, -7200);
        QTest::newRow("year -5") << QDateTime(QDate(-5, 6, 1), QTime(12, 0), Qt::UTC);
    }

    void writerRefusesWhatCannotBeRead()
    {
        QFETCH(QDateTime, date);
        QVERIFY(!Time::isRepresentable(date));

        // From here on each record is valid except for one date, so every date member is shown to
        // be checked by itself, first in single records and then nested in a snapshot.
        UsageWindow window {QStringLiteral("five_hour"), QStringLiteral("5-hour"), 1, date};
        QVERIFY(!WireFormat::encode(window));

        UsageReport fetched = fullReport();
        fetched.fetchedAt = date;
        QVERIFY(!WireFormat::encode(fetched));
        UsageReport expiring = fullReport();
        expiring.loginExpiresAt = date;
        QVERIFY(!WireFormat::encode(expiring));
        UsageReport resetting = fullReport();
        resetting.windows[1].resetsAt = date;
        QVERIFY(!WireFormat::encode(resetting));

        SessionInfo active = bareRow(QStringLiteral("a"));
        active.lastActivity = date;
        QVERIFY(!WireFormat::encode(active));
        SessionInfo since = bareRow(QStringLiteral("a"));
        since.stateSince = date;
        QVERIFY(!WireFormat::encode(since));

        Snapshot generated {date, QStringLiteral("h"), std::nullopt, {}, false};
        QVERIFY(!WireFormat::encode(generated));
        Snapshot withRow {utc(9, 30, 0), QStringLiteral("h"), expiring, {}, false};
        QVERIFY(!WireFormat::encode(withRow));
        // Removes the bad report first; otherwise the snapshot would be refused because of it and
        // the bad row would prove nothing.
        withRow.usage = std::nullopt;
        withRow.sessions = {since};
        QVERIFY(!WireFormat::encode(withRow));
    }

    void edgesRoundTrip_data()
    {
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QString>("written");
        QTest::newRow("distant past") << Time::distantPast() << "0001-01-01T00:00:00Z";
        QTest::newRow("last second") << kLastSecond << "9999-12-31T23:59:59Z";
        // Rounding up would give year 10000, which cannot be written; cutting off the 999
        // milliseconds stays at the last second.
        QTest::newRow("last millisecond") << kLastSecond.addMSecs(999) << "9999-12-31T23:59:59Z";
        QTest::newRow("last second, seen from Honolulu")
            << kLastSecond.toOffsetFromUtc(-36000) << "9999-12-31T23:59:59Z";
    }

    void edgesRoundTrip()
    {
        QFETCH(QDateTime, date);
        QFETCH(QString, written);
        QVERIFY(Time::isRepresentable(date));
        SessionInfo row = bareRow(QStringLiteral("a"));
        row.lastActivity = date;
        const auto json = WireFormat::encode(row);
        QVERIFY(json);
        QVERIFY2(json->contains(written.toLatin1()), json->constData());
        const auto back = throughTheWire(date);
        QVERIFY(back);
        // Integer division rounds towards zero, which is enough here: the one date before 1970 is
        // a whole second, and 253402300799999 becomes 253402300799000. The random test below needs
        // a true floor instead.
        QCOMPARE(back->toMSecsSinceEpoch(), date.toMSecsSinceEpoch() / 1000 * 1000);
    }

    // Random instants near and between the edges, each seen from a random offset: whatever the
    // reader or the writer accepts must come back equal, to the second.
    void everyAcceptedDateReadsBack()
    {
        const qint64 first = Time::distantPast().toMSecsSinceEpoch();
        // The range runs to the last millisecond of the last second, since the writer drops the
        // fraction before it writes.
        const qint64 last = kLastSecond.toMSecsSinceEpoch() + 999;
        const qint64 twoDays = 2 * 86400 * 1000;
        // A fixed seed gives the same dates on each run, so a failure can be repeated.
        QRandomGenerator random(20250304);
        int accepted = 0, refused = 0;
        for (int i = 0; i < 20000; ++i) {
            qint64 ms;
            // Two thirds of the draws fall within two days of an edge. Drawn evenly over nearly
            // ten thousand years, hardly any would land there.
            switch (i % 3) {
            case 0:
                ms = random.bounded(first - twoDays, first + twoDays);
                break;
            case 1:
                ms = random.bounded(last - twoDays, last + twoDays);
                break;
            default:
                ms = random.bounded(first - twoDays, last + twoDays);
            }
            // Gives -1439 to 1439 whole minutes, that is -23:59 to +23:59, in seconds. Whole
            // minutes matter because the text form has no place for seconds in an offset.
            const int offset = (random.bounded(2 * 1439 + 1) - 1439) * 60;
            const QDateTime date = QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, offset);
            const bool inRange = ms >= first && ms <= last;
            QCOMPARE(Time::isRepresentable(date), inRange);

            // The fraction is dropped towards the past, before 1970 too.
            const qint64 wholeSecond = (ms - (ms % 1000 + 1000) % 1000);
            const auto back = throughTheWire(date);
            QCOMPARE(back.has_value(), inRange);
            if (back)
                QCOMPARE(back->toMSecsSinceEpoch(), wholeSecond);

            // The same instant as text in its own offset, as a tablet or an old build wrote it.
            if (date.date().year() < 1 || date.date().year() > 9999)
                continue;
            const QString text = textWithOffset(date, offset);
            const auto parsed = WireFormat::parseDate(text);
            if (!parsed) {
                // The reader may refuse only what is out of range. Dropping the fraction cannot
                // move an instant across an edge, because both edges lie on whole-second
                // boundaries.
                QVERIFY2(!inRange, qPrintable(text));
                ++refused;
                continue;
            }
            ++accepted;
            QCOMPARE(parsed->toMSecsSinceEpoch(), wholeSecond);
            // Ties the two directions together: a date the reader accepts must also be one the
            // writer accepts, and it must come back unchanged.
            const auto again = throughTheWire(*parsed);
            QVERIFY2(again, qPrintable(text));
            QCOMPARE(*again, *parsed);
        }
        // Both sides of the edges were really tried.
        QVERIFY(accepted > 1000);
        // A refusal needs an instant out of range whose year in its own offset is still 1 to 9999.
        // Few draws are like that, hence the lower bound.
        QVERIFY(refused > 100);
    }

    void fromMilliseconds_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QDateTime>("expected"); // invalid: none
        // Both edges are far below 2^53 in size, so a double holds them and their neighbours one
        // millisecond away exactly.
        const double first = double(Time::distantPast().toMSecsSinceEpoch());
        const double last = double(kLastSecond.toMSecsSinceEpoch()) + 999;
        QTest::newRow("epoch") << QJsonValue(0) << QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
        QTest::newRow("fraction floored") << QJsonValue(1741082700000.75)
                                          << QDateTime::fromMSecsSinceEpoch(1741082700000, Qt::UTC);
        QTest::newRow("first instant") << QJsonValue(first) << Time::distantPast();
        QTest::newRow("before the first") << QJsonValue(first - 1) << QDateTime();
        QTest::newRow("last instant") << QJsonValue(last) << kLastSecond.addMSecs(999);
        QTest::newRow("after the last") << QJsonValue(last + 1) << QDateTime();
        // Far beyond a 64-bit integer, where a direct conversion from double would be undefined in
        // C++; the result has to be none.
        QTest::newRow("huge") << QJsonValue(1e300) << QDateTime();
        QTest::newRow("infinite") << QJsonValue(std::numeric_limits<double>::infinity())
                                  << QDateTime();
        // Digits in a string are not converted; only a JSON number counts as a time.
        QTest::newRow("a string") << QJsonValue(QStringLiteral("1741082700000")) << QDateTime();
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QDateTime();
    }

    void fromMilliseconds()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QDateTime, expected);
        const auto t = Time::fromMilliseconds(value);
        if (!expected.isValid()) {
            QVERIFY(!t);
            return;
        }
        QVERIFY(t);
        QCOMPARE(*t, expected);
    }
};

// Runs with a QCoreApplication and needs no display. The moc include after it is required because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestWireFormat)
#include "tst_wireformat.moc"
