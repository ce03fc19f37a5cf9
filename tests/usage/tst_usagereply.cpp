/*
 * Checks how UsageReply turns a received transfer into a usage report, along with its parsing of
 * dates and its capitalizing of plan names. Each test is a pair: the function ending in _data
 * fills a table, and QTest runs the function of the same name once for each row. The transfer rows
 * settle which of status, transport error and body decides the result, while the window rows hold
 * the transfer at a good 200 and vary only the body. Bodies come from fixture files or are put
 * together by the small JSON helpers.
 */
#include "usage/usagereply.h"

#include "mockclock.h"
#include "usagereporttestdata.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace UsageReportTestData;

namespace {

// TEST_DATA_DIR must be a string literal, as it is joined to the slash at compile time. A file
// that can't be opened gives an empty array, which windowsFromBody rejects before it compares
// anything.
QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(TEST_DATA_DIR "/") + QString::fromLatin1(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The body has no flat members, so every window read from it must come from the list.
QByteArray bodyWithLimits(const QJsonArray &limits)
{
    return QJsonDocument(QJsonObject {{QStringLiteral("limits"), limits}}).toJson();
}

QJsonObject limit(const char *kind, double percent)
{
    return {
        {QStringLiteral("kind"), QString::fromLatin1(kind)}, {QStringLiteral("percent"), percent}};
}

// Starts from a plain limit and nests the model's name at scope.model.display_name, from which the
// window's label and id are expected to come.
QJsonObject scopedLimit(const QString &model, double percent)
{
    QJsonObject element = limit("weekly_scoped", percent);
    element.insert(QStringLiteral("scope"),
        QJsonObject {
            {QStringLiteral("model"), QJsonObject {{QStringLiteral("display_name"), model}}}});
    return element;
}

// `before` limits of a kind this reader does not know, then the current session's.
QByteArray sessionAfter(int before)
{
    QJsonArray limits;
    for (int i = 0; i < before; ++i)
        limits.append(limit("spend", 1));
    limits.append(limit("session", 7));
    return bodyWithLimits(limits);
}

} // namespace

// Lets the struct be stored in a QTest column and fetched again; it has to stand at global scope,
// ahead of the first use.
Q_DECLARE_METATYPE(UsageReply::Received)

class TestUsageReply : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parseDate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        // The valid rows all name this same instant. Fractions are cut, not rounded: 10:00:00.9
        // stays 10:00:00. An offset is applied, so 08:00 at -02:00 is 10:00 UTC.
        const QDateTime tenAm = utc(2025, 1, 1, 10, 0, 0);
        QTest::newRow("Z") << QStringLiteral("2025-01-01T10:00:00Z") << tenAm;
        QTest::newRow("six digits, +00:00")
            << QStringLiteral("2025-01-01T10:00:00.123456+00:00") << tenAm;
        QTest::newRow("one digit, Z") << QStringLiteral("2025-01-01T10:00:00.9Z") << tenAm;
        QTest::newRow("negative offset")
            << QStringLiteral("2025-01-01T08:00:00.000-02:00") << tenAm;
        // An invalid QDateTime in the second column stands for a text that must be refused. A time
        // without a zone is among them, rather than being taken as local time.
        QTest::newRow("calendar date only") << QStringLiteral("2025-01-01") << QDateTime();
        QTest::newRow("no zone") << QStringLiteral("2025-01-01T10:00:00") << QDateTime();
        QTest::newRow("full stop without digits")
            << QStringLiteral("2025-01-01T10:00:00.Z") << QDateTime();
        QTest::newRow("space for T") << QStringLiteral("2025-01-01 10:00:00Z") << QDateTime();
        QTest::newRow("empty") << QString() << QDateTime();
    }

    void parseDate()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const std::optional<QDateTime> parsed = UsageReply::parseDate(text);
        QCOMPARE(parsed.has_value(), expected.isValid());
        // QDateTime compares instants, so the result may be held in another offset than the
        // expected value.
        if (parsed)
            QCOMPARE(*parsed, expected);
    }

    void capitalizedPlan_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<QString>("expected");
        QTest::newRow("max") << QStringLiteral("max") << QStringLiteral("Max");
        QTest::newRow("pro plan") << QStringLiteral("pro plan") << QStringLiteral("Pro Plan");
        QTest::newRow("shouting") << QStringLiteral("MAX PLAN") << QStringLiteral("Max Plan");
        // Only white space starts a new word. After an underscore, a hyphen or a digit the letters
        // are lowered, as in the next two rows.
        QTest::newRow("underscore joins")
            << QStringLiteral("team_PLAN") << QStringLiteral("Team_plan");
        QTest::newRow("hyphen joins") << QStringLiteral("max-20X") << QStringLiteral("Max-20x");
        QTest::newRow("tabs and line breaks") << QStringLiteral("pro\tplan\nfor\r\nteams")
                                              << QStringLiteral("Pro\tPlan\nFor\r\nTeams");
        QTest::newRow("spaces kept")
            << QStringLiteral("  max  plan ") << QStringLiteral("  Max  Plan ");
        // The text is written as UTF-8 bytes so that the test doesn't depend on the source file's
        // encoding; accented letters must change case like the others.
        QTest::newRow("beyond ASCII") << QString::fromUtf8("\xc3\xa9lan \xc3\x89QUIPE")
                                      << QString::fromUtf8("\xc3\x89lan \xc3\x89quipe");
        QTest::newRow("empty") << QString() << QString();
    }

    void capitalizedPlan()
    {
        QFETCH(QString, plan);
        QFETCH(QString, expected);
        QCOMPARE(UsageReply::capitalizedPlan(plan), expected);
    }

    void reportFromTransfer_data()
    {
        QTest::addColumn<UsageReply::Received>("reply");
        QTest::addColumn<UsageReport>("expected");
        // The test makes its own MockClock, so the rows match only as long as each new one starts
        // at the same time.
        const QDateTime now = MockClock().now();
        const QString reset = QStringLiteral("Connection reset by peer");
        const QByteArray windows = R"({"five_hour":{"utilization":1}})";

        // The fields are the HTTP status, the transport error if there is one, the body, and
        // whether the body was too large. With status 0 the transport error is reported if
        // present, otherwise the status itself.
        QTest::newRow("no HTTP reply, no error") << UsageReply::Received {
            0, std::nullopt, {}, false} << failure(FetchError::http(0), now);
        QTest::newRow("no HTTP reply, transport error")
            << UsageReply::Received {0, reset, {}, false} << failure(reset, false, now);
        // The body here would parse, but a transport error on a 200 means that it may be
        // incomplete, so no windows are reported.
        QTest::newRow("200 cut short by the transport")
            << UsageReply::Received {200, reset, windows, false} << failure(reset, false, now);
        QTest::newRow("status wins over a transport error")
            << UsageReply::Received {503, reset, {}, false} << failure(FetchError::http(503), now);
        QTest::newRow("401 whatever the body") << UsageReply::Received {
            401, std::nullopt, windows, true} << failure(FetchError::expired(), now);
        // The size flag beats the transport error: the report says bad response, not that the
        // operation was canceled.
        QTest::newRow("200 too large")
            << UsageReply::Received {200, QStringLiteral("Operation canceled"), windows, true}
            << failure(FetchError::badResponse(), now);
        // The plan is expected as "Pro" because the test passes "pro" and the report capitalizes
        // it.
        QTest::newRow("200 complete") << UsageReply::Received {200, std::nullopt, windows,
            false} << success({window("five_hour", 1)}, now, QStringLiteral("Pro"));
    }

    void reportFromTransfer()
    {
        QFETCH(UsageReply::Received, reply);
        QFETCH(UsageReport, expected);
        QCOMPARE(UsageReply::report(reply, QStringLiteral("pro"), MockClock().clock()), expected);
    }

    // The windows of a 200 reply, from the flat members, the list of limits, or both.
    void windowsFromBody_data()
    {
        // Percents are not clamped to 0 to 100: one row expects both -0.25 and 1e308. The same row
        // shows the cuts for a long model name, which keeps 39 characters in the label and 32 in
        // the id after "seven_day_".
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QList<UsageWindow>>("windows");

        const QDateTime tenAm = utc(2025, 1, 1, 10, 0, 0);
        const QDateTime sunday = utc(2025, 1, 5, 9, 0, 0);
        const QDateTime monday = utc(2025, 1, 6, 9, 0, 0);
        // Leaves the reset time optional, for limits that give none.
        const auto scoped = [](const char *id, const QString &model, double percent,
                                std::optional<QDateTime> resetsAt = {}) {
            return scopedWindow(QString::fromLatin1(id), model, percent, resetsAt);
        };

        QTest::newRow("flat members only")
            << fixture("flat-only.json")
            << QList<UsageWindow> {window("five_hour", 42, tenAm),
                   window("seven_day", 12.5, sunday), window("seven_day_sonnet", 3)};
        // Opus comes after Fable in the list and before it in the report, as the flat members
        // order it.
        QTest::newRow("limits, flat members null")
            << fixture("limits-flat-null.json")
            << QList<UsageWindow> {window("five_hour", 9, tenAm), window("seven_day", 26.5, sunday),
                   scoped("seven_day_opus", QStringLiteral("Opus"), 70),
                   scoped("seven_day_fable", QStringLiteral("Fable"), 6, monday)};
        // The id is built from the cleaned name, lowered and with spaces and full stops turned
        // into underscores: "Haiku 4.5" becomes seven_day_haiku_4_5.
        QTest::newRow("limits, flat members absent, the model's name spelled five ways")
            << fixture("limits-flat-absent.json")
            << QList<UsageWindow> {window("five_hour", 0.5, tenAm), window("seven_day", 41),
                   scoped("seven_day_sonnet", QStringLiteral("Sonnet"), 3),
                   scoped("seven_day_fable_5", QStringLiteral("Fable 5"), 1, monday),
                   scoped("seven_day_haiku_4_5", QStringLiteral("Haiku 4.5"), 2),
                   scoped("seven_day_quill", QStringLiteral("Quill"), 4),
                   scoped("seven_day_ember", QStringLiteral("Ember"), 5)};
        // The flat members that give a window win; a null one, or one without a number, leaves
        // it to the list.
        QTest::newRow("both, the flat members win")
            << fixture("both.json")
            << QList<UsageWindow> {window("five_hour", 42, tenAm),
                   window("seven_day", 12.5, sunday),
                   scoped("seven_day_opus", QStringLiteral("Opus"), 30, utc(2025, 1, 7, 9, 0, 0)),
                   scoped("seven_day_sonnet", QStringLiteral("Sonnet"), 8),
                   scoped("seven_day_fable", QStringLiteral("Fable"), 6, monday)};
        // Each id once, from the first element that gives it; names cleaned and cut; a name
        // without Latin letters gets an id from its hash.
        QTest::newRow("unknown kinds and bad elements skipped")
            << fixture("unknown-and-bad.json")
            << QList<UsageWindow> {window("five_hour", 9), window("seven_day", 33),
                   scoped("seven_day_fable_5", QStringLiteral("Fable 5"), 12),
                   scoped("seven_day_f488e811007424d8",
                       QString::fromUtf8("\xd0\x9e\xd0\xbf"
                                         "\xd1\x83\xd1\x81"),
                       -0.25),
                   scoped("seven_day_an_extraordinarily_long_model_na",
                       QStringLiteral("An extraordinarily long model name that"), 1e308)};

        // A list of the wrong type, or null, is still a successful report, just one without
        // windows.
        QTest::newRow("limits not a list")
            << QByteArray(R"({"limits": {"kind": "session", "percent": 1}})")
            << QList<UsageWindow>();
        QTest::newRow("limits null")
            << QByteArray(R"({"five_hour": null, "limits": null})") << QList<UsageWindow>();
        // The cap counts elements by position, whether or not they are understood: 63 unknown ones
        // leave room for the session, 64 don't.
        QTest::newRow("the 64th element is read")
            << sessionAfter(63) << QList<UsageWindow> {window("five_hour", 7)};
        QTest::newRow("the 65th is not") << sessionAfter(64) << QList<UsageWindow>();

        QJsonArray manyModels;
        // The two fixed windows take the first places, so M1 to M14 fill the other fourteen and
        // M15 to M20 are dropped.
        QList<UsageWindow> sixteen {window("five_hour", 1), window("seven_day", 2)};
        for (int i = 1; i <= 20; ++i) {
            const QString model = QStringLiteral("M%1").arg(i);
            manyModels.append(scopedLimit(model, i));
            if (sixteen.size() < 16)
                sixteen.append(scopedWindow(QStringLiteral("seven_day_m%1").arg(i), model, i));
        }
        // The fixed limits come last in the list, as elements 21 and 22, so a reader that stopped
        // after sixteen windows would miss them. The list stays well below the 64 elements that
        // are read.
        manyModels.append(limit("session", 1));
        manyModels.append(limit("weekly_all", 2));
        QTest::newRow("at most sixteen windows, the fixed ones first")
            << bodyWithLimits(manyModels) << sixteen;
    }

    void windowsFromBody()
    {
        QFETCH(QByteArray, body);
        QFETCH(QList<UsageWindow>, windows);
        // Without this a missing fixture would show up as a puzzling difference between reports.
        QVERIFY(!body.isEmpty());
        const QDateTime now = MockClock().now();
        // No plan is passed and none is expected, so the comparison rests on the windows and the
        // time.
        QCOMPARE(
            UsageReply::report({200, std::nullopt, body, false}, std::nullopt, MockClock().clock()),
            success(windows, now));
    }
};

QTEST_GUILESS_MAIN(TestUsageReply)
#include "tst_usagereply.moc"
