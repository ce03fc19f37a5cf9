#include "usage/usagereply.h"

#include "mockclock.h"
#include "usagereporttestdata.h"

#include <QTest>

using namespace UsageReportTestData;

Q_DECLARE_METATYPE(UsageReply::Received)

class TestUsageReply : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parseDate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        const QDateTime tenAm = utc(2025, 1, 1, 10, 0, 0);
        QTest::newRow("Z") << QStringLiteral("2025-01-01T10:00:00Z") << tenAm;
        QTest::newRow("six digits, +00:00")
            << QStringLiteral("2025-01-01T10:00:00.123456+00:00") << tenAm;
        QTest::newRow("one digit, Z") << QStringLiteral("2025-01-01T10:00:00.9Z") << tenAm;
        QTest::newRow("negative offset")
            << QStringLiteral("2025-01-01T08:00:00.000-02:00") << tenAm;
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
        QTest::newRow("underscore joins")
            << QStringLiteral("team_PLAN") << QStringLiteral("Team_plan");
        QTest::newRow("hyphen joins") << QStringLiteral("max-20X") << QStringLiteral("Max-20x");
        QTest::newRow("tabs and line breaks") << QStringLiteral("pro\tplan\nfor\r\nteams")
                                              << QStringLiteral("Pro\tPlan\nFor\r\nTeams");
        QTest::newRow("spaces kept")
            << QStringLiteral("  max  plan ") << QStringLiteral("  Max  Plan ");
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
        const QDateTime now = MockClock().now();
        const QString reset = QStringLiteral("Connection reset by peer");
        const QByteArray windows = R"({"five_hour":{"utilization":1}})";

        QTest::newRow("no HTTP reply, no error") << UsageReply::Received {
            0, std::nullopt, {}, false} << failure(FetchError::http(0), now);
        QTest::newRow("no HTTP reply, transport error")
            << UsageReply::Received {0, reset, {}, false} << failure(reset, false, now);
        QTest::newRow("200 cut short by the transport")
            << UsageReply::Received {200, reset, windows, false} << failure(reset, false, now);
        QTest::newRow("status wins over a transport error")
            << UsageReply::Received {503, reset, {}, false} << failure(FetchError::http(503), now);
        QTest::newRow("401 whatever the body") << UsageReply::Received {
            401, std::nullopt, windows, true} << failure(FetchError::expired(), now);
        QTest::newRow("200 too large")
            << UsageReply::Received {200, QStringLiteral("Operation canceled"), windows, true}
            << failure(FetchError::badResponse(), now);
        QTest::newRow("200 complete") << UsageReply::Received {200, std::nullopt, windows,
            false} << success({window("five_hour", 1)}, now, QStringLiteral("Pro"));
    }

    void reportFromTransfer()
    {
        QFETCH(UsageReply::Received, reply);
        QFETCH(UsageReport, expected);
        QCOMPARE(UsageReply::report(reply, QStringLiteral("pro"), MockClock().clock()), expected);
    }
};

QTEST_GUILESS_MAIN(TestUsageReply)
#include "tst_usagereply.moc"
