/*
 * Checks the arithmetic that sets the used share of a limit against the elapsed share of its time
 * window, and the forecast of when the limit fills. A window's length follows from its id and its
 * start from the reset moment minus that length, so a missing or impossible reset moment leaves no
 * pace. The forecast extends a line through recent samples of the same window to 100 %. The tests
 * pass a fixed moment as now, which keeps the results the same on whatever day they run.
 */
#include "model/clock.h"
#include "model/usagepace.h"

#include <QTest>

#include <cmath>
#include <limits>

namespace {

// Thursday 17 December 2026, 12:00 UTC.
const QDateTime kNow(QDate(2026, 12, 17), QTime(12, 0), Qt::UTC);
// The zone is UTC, so printed times match kNow's own hours: 2 h 20 min after 12:00 reads 14:20.
const DatePhrases::Locale kLondon {"en_GB", "UTC"};
// Lengths are in seconds, the unit of addSecs; a week is 604800.
constexpr qint64 kHour = 3600;
constexpr qint64 kWeek = 7 * 24 * kHour;

// The label is the same for each window made here; it shows up in results only where a text falls
// back on it, as chartDescription does.
UsageWindow window(const QString &id, double percent, std::optional<QDateTime> resetsAt)
{
    return UsageWindow {id, QStringLiteral("Label"), percent, std::move(resetsAt)};
}

// A weekly window `elapsed` (a share) of the way through, at `percent`.
UsageWindow weekAt(double elapsed, double percent)
{
    // The reset lies the remaining share of a week ahead: elapsed 0.35 leaves 0.65 * 604800 =
    // 393120 seconds.
    return window(QStringLiteral("seven_day"), percent,
        Time::addSeconds(kNow, double(kWeek) * (1 - elapsed)));
}

// Samples `minutesAgo` before kNow with their percents, all of the instance resetting at `reset`.
QList<UsageSample> samples(
    const QList<std::pair<double, double>> &minutesAgoAndPercent, const QDateTime &reset)
{
    QList<UsageSample> list;
    // Minutes ago turn into negative seconds, so 20 gives kNow - 1200 s. A negative number of
    // minutes puts the sample after kNow, which one row below relies on.
    for (const auto &[minutesAgo, percent] : minutesAgoAndPercent)
        list.append({Time::addSeconds(kNow, -minutesAgo * 60), percent, reset});
    return list;
}

} // namespace

// addColumn and QFETCH look these types up in Qt's meta-type system.
Q_DECLARE_METATYPE(UsageWindow)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<QDateTime>)
Q_DECLARE_METATYPE(QList<UsageSample>)

class TestUsagePace : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Pace is the percent used minus the percent of the window gone by, in points: 41 used at 35 %
    // of the week gives 6. An empty optional stands for no pace, and the text is then not
    // compared.
    void pace_data()
    {
        QTest::addColumn<UsageWindow>("window");
        QTest::addColumn<std::optional<double>>("pace");
        QTest::addColumn<QString>("text");
        const std::optional<double> none;
        // With 2 % of the week gone, 10 % used would count as 8 points ahead, but so early a
        // figure gives no pace. At 5 % the next row expects one: 15 - 5 = 10.
        QTest::newRow("start of the week: noise") << weekAt(0.02, 10) << none << QString();
        QTest::newRow("5 % of the week gone")
            << weekAt(0.05, 15) << std::optional(10.0) << QStringLiteral("10 % ahead of pace");
        QTest::newRow("middle, ahead")
            << weekAt(0.35, 41) << std::optional(6.0) << QStringLiteral("6 % ahead of pace");
        // 42 - 50 = -8. The phrase drops the sign and says "behind" instead.
        QTest::newRow("middle, behind")
            << weekAt(0.5, 42) << std::optional(-8.0) << QStringLiteral("8 % behind pace");
        // The tolerance includes its ends: 5 points either way still read "On pace", while 6 above
        // already reads as ahead.
        QTest::newRow("5 points ahead is on pace")
            << weekAt(0.5, 55) << std::optional(5.0) << QStringLiteral("On pace");
        QTest::newRow("5 points behind is on pace")
            << weekAt(0.5, 45) << std::optional(-5.0) << QStringLiteral("On pace");
        // A reset falling exactly on now still belongs to the window, with all of it elapsed: 90 -
        // 100 = -10. One that is a minute past, further down, gives none.
        QTest::newRow("at the reset")
            << weekAt(1, 90) << std::optional(-10.0) << QStringLiteral("10 % behind pace");
        // The percent is not clamped to 100 first: 120 - 50 = 70.
        QTest::newRow("above 100 %")
            << weekAt(0.5, 120) << std::optional(70.0) << QStringLiteral("70 % ahead of pace");
        // Four of five hours are left, so 20 % is gone and 30 - 20 = 10.
        QTest::newRow("session: five hours long")
            << window(QStringLiteral("five_hour"), 30, kNow.addSecs(4 * kHour))
            << std::optional(10.0) << QStringLiteral("10 % ahead of pace");
        // Half the week is left, so 50 - 50 = 0. Ids with a model's name after seven_day get the
        // same length as the plain weekly one.
        QTest::newRow("weekly Opus: seven days")
            << window(QStringLiteral("seven_day_opus"), 50, kNow.addSecs(kWeek / 2))
            << std::optional(0.0) << QStringLiteral("On pace");
        QTest::newRow("another model's week: seven days")
            << window(QStringLiteral("seven_day_haiku_4_5"), 50, kNow.addSecs(kWeek / 2))
            << std::optional(0.0) << QStringLiteral("On pace");
        // An id of unknown length has no start to measure from, so there is no pace, even though
        // the reset moment looks plausible.
        QTest::newRow("unknown window id")
            << window(QStringLiteral("thirty_day"), 50, kNow.addSecs(kWeek / 2)) << none
            << QString();
        QTest::newRow("no reset moment")
            << window(QStringLiteral("seven_day"), 50, std::nullopt) << none << QString();
        QTest::newRow("reset in the past")
            << window(QStringLiteral("five_hour"), 50, kNow.addSecs(-60)) << none << QString();
        // A reset further away than the window is long would put the start after now and make the
        // elapsed share negative.
        QTest::newRow("reset years ahead")
            << window(QStringLiteral("seven_day"), 50, kNow.addYears(3)) << none << QString();
        // One minute too many is enough: 5 h 1 min left of a five-hour window.
        QTest::newRow("reset a minute beyond the length") << window(QStringLiteral("five_hour"), 0,
            kNow.addSecs(5 * kHour + 60)) << none << QString();
        // NaN compares false with every number, so it can slip past a plain range check; it must
        // give no pace rather than a NaN one.
        QTest::newRow("percent not a number")
            << weekAt(0.5, std::numeric_limits<double>::quiet_NaN()) << none << QString();
    }

    void pace()
    {
        QFETCH(UsageWindow, window);
        QFETCH(std::optional<double>, pace);
        QFETCH(QString, text);
        const std::optional<double> got = UsagePace::pace(window, kNow);
        // Compared before either value is read, as dereferencing an empty optional is undefined.
        // Past the return below both hold a number.
        QCOMPARE(got.has_value(), pace.has_value());
        if (!got)
            return;
        // QDateTime keeps milliseconds; one of them in a week shifts the pace by less than 2e-7
        // points, well inside this margin.
        QVERIFY2(std::abs(*got - *pace) < 1e-6, qPrintable(QString::number(*got)));
        QCOMPARE(UsagePace::paceText(*got), text);
    }

    // A percent far out of proportion still gives a pace phrase, not an overflow.
    void absurdPercentGivesAPhrase()
    {
        // 1e308 fits no integer type, and converting it directly would be undefined. The phrase
        // stops at 1000000 instead.
        const std::optional<double> p = UsagePace::pace(weekAt(0.5, 1e308), kNow);
        QVERIFY(p);
        QCOMPARE(UsagePace::paceText(*p), QStringLiteral("1000000 % ahead of pace"));
    }

    // In fullAfter an empty optional expects no projection, zero or more gives the minutes until
    // full, and a negative number expects some projection without checking its moment.
    void projection_data()
    {
        QTest::addColumn<UsageWindow>("window");
        QTest::addColumn<QList<UsageSample>>("samples");
        // Minutes after kNow when it fills; none for no projection.
        QTest::addColumn<std::optional<double>>("fullAfter");
        QTest::addColumn<bool>("beforeReset");

        // 180 minutes ahead: a limit that fills sooner than that fills before the reset.
        const QDateTime reset = kNow.addSecs(3 * kHour);
        const auto session
            = [&](double percent) { return window(QStringLiteral("five_hour"), percent, reset); };
        const std::optional<double> none;
        // Half a point a minute from 55 % now: 90 minutes to go.
        const QList<UsageSample> rising = samples({{30, 40}, {20, 45}, {10, 50}, {0, 55}}, reset);

        QTest::newRow("rising, fills before the reset")
            << session(55) << rising << std::optional(90.0) << true;
        // 0.1 points a minute with 58 to go takes about 580 minutes, far beyond the reset. The -1
        // leaves the exact moment unchecked.
        QTest::newRow("rising slowly, fills after the reset")
            << session(42) << samples({{20, 40}, {10, 41}, {0, 42}}, reset) << std::optional(-1.0)
            << false;
        // A level line never reaches 100, and a falling one, in the next row, would have met it
        // only in the past.
        QTest::newRow("flat") << session(40) << samples({{20, 40}, {10, 40}, {0, 40}}, reset)
                              << none << false;
        QTest::newRow("falling") << session(30) << samples({{20, 40}, {10, 35}, {0, 30}}, reset)
                                 << none << false;
        // Twenty minutes are long enough, but two samples are too few; the next row passes with
        // three.
        QTest::newRow("two samples")
            << session(50) << samples({{20, 40}, {0, 50}}, reset) << none << false;
        // Ten minutes between first and last sample just suffice: one point a minute with 50 to go
        // gives 50 minutes.
        QTest::newRow("ten minutes exactly")
            << session(50) << samples({{10, 40}, {5, 45}, {0, 50}}, reset) << std::optional(50.0)
            << true;
        // 9.99 minutes are 599.4 seconds, short of the 600 needed.
        QTest::newRow("just under ten minutes")
            << session(50) << samples({{9.99, 40}, {5, 45}, {0, 50}}, reset) << none << false;
        // Dropping the samples of 90 and 61 minutes ago leaves two, which is too few.
        QTest::newRow("older than an hour is left out")
            << session(50) << samples({{90, 10}, {61, 20}, {10, 45}, {0, 50}}, reset) << none
            << false;

        // The previous window's samples (another reset moment) must not pull the line down.
        QList<UsageSample> acrossReset
            = samples({{50, 90}, {45, 95}}, kNow.addSecs(-40 * 60)) + rising;
        // The first two samples belong to a window that ended 40 minutes ago. Without them the
        // rising four give the same 90 minutes as before.
        QTest::newRow("a reset between samples")
            << session(55) << acrossReset << std::optional(90.0) << true;
        // Three rising samples over ten minutes would be enough, were it not for their reset
        // moment.
        QTest::newRow("only the previous window's samples")
            << session(5) << samples({{50, 90}, {45, 95}, {40, 99}}, kNow.addSecs(-30 * 60)) << none
            << false;
        // The service moves the reset moment by a second now and then.
        QList<UsageSample> jitter = rising;
        jitter[1].resetsAt = reset.addSecs(1);
        QTest::newRow("reset moment moved by a second")
            << session(55) << jitter << std::optional(90.0) << true;

        // After the clock went back, a sample seemingly from the future is not evidence.
        QTest::newRow("a sample later than now")
            << session(55) << rising + samples({{-10, 0}}, reset) << std::optional(90.0) << true;
        // Nothing is left to fill at 100 % or above, however steep the rise.
        QTest::newRow("already at 100 %")
            << session(100) << samples({{20, 80}, {10, 90}, {0, 100}}, reset) << none << false;
        QTest::newRow("above 100 %")
            << session(104) << samples({{20, 96}, {10, 100}, {0, 104}}, reset) << none << false;
        // Without a reset moment of its own the window cannot claim any sample, even these four
        // that rise steadily.
        QTest::newRow("no reset moment")
            << window(QStringLiteral("five_hour"), 55, std::nullopt)
            << samples({{30, 40}, {20, 45}, {10, 50}, {0, 55}}, QDateTime()) << none << false;
        // A sample with no reset moment cannot be told to belong to this window.
        QList<UsageSample> unknownInstance = rising;
        // This empties the optional itself, whereas the row above stores an invalid QDateTime in
        // it.
        for (UsageSample &s : unknownInstance)
            s.resetsAt.reset();
        QTest::newRow("samples without a reset moment")
            << session(55) << unknownInstance << none << false;
        // The line has passed 100 % already while the latest figure has not: it fills now.
        QTest::newRow("line already above 100")
            << session(99) << samples({{30, 40}, {20, 70}, {10, 99}, {0, 99}}, reset)
            << std::optional(0.0) << true;
    }

    void projection()
    {
        QFETCH(UsageWindow, window);
        QFETCH(QList<UsageSample>, samples);
        QFETCH(std::optional<double>, fullAfter);
        QFETCH(bool, beforeReset);
        const std::optional<QDateTime> full = UsagePace::projectedFull(window, samples, kNow);
        QCOMPARE(full.has_value(), fullAfter.has_value());
        if (!full)
            return;
        QCOMPARE(UsagePace::fillsBeforeReset(window, *full), beforeReset);
        // A crossing in the past is reported as now. In the last row a least-squares line rises
        // 2.06 points a minute and stands at 107.9 at kNow, so it crossed 100 almost four minutes
        // earlier.
        QVERIFY(*full >= kNow);
        // Negative marks a row whose moment is not checked; the others may be off by 0.01 minutes,
        // or 0.6 seconds.
        if (*fullAfter >= 0) {
            const double minutes = Time::secondsBetween(kNow, *full) / 60;
            QVERIFY2(std::abs(minutes - *fullAfter) < 0.01, qPrintable(QString::number(minutes)));
        }
    }

    void phrases()
    {
        // Resets at 15:00, so 14:20 below lies before the reset and 16:00 after it.
        const UsageWindow session
            = window(QStringLiteral("five_hour"), 80, kNow.addSecs(3 * kHour));
        QCOMPARE(UsagePace::projectionText(session, kNow.addSecs(2 * kHour + 20 * 60), kLondon),
            QStringLiteral("At this pace: 100 % by Thu 14:20"));
        // Past the reset no time is named, because the window will have ended before the limit
        // fills.
        QCOMPARE(UsagePace::projectionText(session, kNow.addSecs(4 * kHour), kLondon),
            QStringLiteral("At this pace: 100 % after the reset"));
        // warningText is given now and leaves out the weekday for a moment today; projectionText
        // has no now and names it even then.
        QCOMPARE(UsagePace::warningText(session, kNow.addSecs(2 * kHour + 20 * 60), kNow, kLondon),
            QStringLiteral("At this pace the current session reaches its limit at 14:20"));

        // 65 % of the week is left, so 35 % is gone and the pace is 41 - 35 = 6. Multiplying
        // before dividing matters, as 65 / 100 alone is 0 in integers.
        const UsageWindow week = UsageWindow {QStringLiteral("seven_day"),
            QStringLiteral("Weekly · all models"), 41, kNow.addSecs(kWeek * 65 / 100)};
        // Two days on is another day, so the weekday comes back: Thursday 17 December + 2 is a
        // Saturday.
        QCOMPARE(UsagePace::warningText(week, kNow.addDays(2), kNow, kLondon),
            QStringLiteral("At this pace the weekly limit for all models is reached at Sat 12:00"));
        QCOMPARE(UsagePace::chartDescription(week, kNow),
            QStringLiteral("Weekly · all models: 41 %, 6 % ahead of pace"));
        const UsageWindow opus = UsageWindow {
            QStringLiteral("seven_day_opus"), QStringLiteral("Weekly · Opus"), 90, kNow.addDays(1)};
        // Session and all-models week have sentences of their own; this window is named by its
        // label.
        QCOMPARE(UsagePace::warningText(opus, kNow.addSecs(6 * kHour), kNow, kLondon),
            QStringLiteral("At this pace Weekly · Opus reaches its limit at 18:00"));
        // No pace to tell: the percent alone.
        QCOMPARE(UsagePace::chartDescription(window(QStringLiteral("other"), 12.4, {}), kNow),
            QStringLiteral("Label: 12 %"));
    }

    void windowStart()
    {
        // The start is the reset minus the length: half a week ahead minus a whole week is half a
        // week ago.
        QCOMPARE(UsagePace::windowStart(weekAt(0.5, 10)), kNow.addSecs(-kWeek / 2));
        // A reset moment alone is not enough; without a known length there is no start.
        QVERIFY(!UsagePace::windowStart(window(QStringLiteral("other"), 1, kNow)));
    }
};

QTEST_GUILESS_MAIN(TestUsagePace)
#include "tst_usagepace.moc"
