/*
 * Builds usage outlooks for a session window at a fixed moment and checks three uses of them: the
 * computed pace and projection, the JSON history, and the warnings. The tests share the constant
 * clock and risingSession, which runs a one-window report through usageOutlook with a made-up
 * sample history. Nothing is carried from one test to another, but the watcher test feeds a single
 * PaceWatcher step by step, so the order of its updates matters.
 */
#include "model/clock.h"
#include "usage/usageoutlook.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <limits>

namespace {

const QDateTime kNow(QDate(2026, 12, 17), QTime(12, 0), Qt::UTC);

UsageSample sample(double minutesAgo, double percent, const QDateTime &reset)
{
    return {Time::addSeconds(kNow, -minutesAgo * 60), percent, reset};
}

// A session window at `percent` resetting at `reset`, whose last 20 minutes rose 1 point a
// minute up to it.
WindowOutlook risingSession(double percent, const QDateTime &reset)
{
    const UsageWindow window {
        QStringLiteral("five_hour"), QStringLiteral("Current session"), percent, reset};
    // Oldest first: for 60 this gives 40 at 11:40, 50 at 11:50 and 60 at 12:00. A percent below 20
    // would make the first sample negative.
    const QList<UsageSample> samples {sample(20, percent - 20, reset),
        sample(10, percent - 10, reset), sample(0, percent, reset)};
    return usageOutlook(
        UsageReport {{window}, {}, kNow, {}, {}, {}}, [&](const UsageWindow &) { return samples; },
        kNow)
        .first();
}

} // namespace

class TestUsageOutlook : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void outlookCarriesPaceAndProjection()
    {
        // The reset is at 15:00 and the window starts at 10:00, so two of five hours, or 40%, have
        // passed; 60 used is a pace of 20 points ahead. The 40 points left, at one a minute, run
        // out at 12:40, well before the reset.
        const WindowOutlook o = risingSession(60, kNow.addSecs(3 * 3600));
        QCOMPARE(o.samples.size(), 3);
        QCOMPARE(o.startsAt, std::optional(kNow.addSecs(-2 * 3600)));
        QVERIFY(o.pace);
        QCOMPARE(*o.pace, 20.0);
        QCOMPARE(o.projectedFull, std::optional(kNow.addSecs(40 * 60)));
        QVERIFY(o.fillsBeforeReset());
    }

    void historyJson()
    {
        const QDateTime reset = kNow.addSecs(3 * 3600);
        WindowOutlook bare;
        bare.window = UsageWindow {QStringLiteral("new_kind"), QStringLiteral("New"),
            std::numeric_limits<double>::quiet_NaN(), std::nullopt};
        const auto json = encodeUsageHistory({risingSession(60, reset), bare}, kNow);
        QVERIFY(json);
        const QJsonObject doc = QJsonDocument::fromJson(*json).object();
        QCOMPARE(doc.value(QLatin1String("generatedAt")).toString(),
            QStringLiteral("2026-12-17T12:00:00Z"));
        const QJsonArray windows = doc.value(QLatin1String("windows")).toArray();
        QCOMPARE(windows.size(), 2);
        const QJsonObject w = windows.at(0).toObject();
        QCOMPARE(w.value(QLatin1String("id")).toString(), QStringLiteral("five_hour"));
        QCOMPARE(w.value(QLatin1String("percent")).toDouble(), 60.0);
        QCOMPARE(
            w.value(QLatin1String("resetsAt")).toString(), QStringLiteral("2026-12-17T15:00:00Z"));
        QCOMPARE(
            w.value(QLatin1String("startsAt")).toString(), QStringLiteral("2026-12-17T10:00:00Z"));
        QCOMPARE(w.value(QLatin1String("pace")).toDouble(), 20.0);
        QCOMPARE(w.value(QLatin1String("projectedFullAt")).toString(),
            QStringLiteral("2026-12-17T12:40:00Z"));
        QCOMPARE(w.value(QLatin1String("fillsBeforeReset")).toBool(), true);
        const QJsonArray samples = w.value(QLatin1String("samples")).toArray();
        QCOMPARE(samples.size(), 3);
        QCOMPARE(samples.at(0).toObject().value(QLatin1String("at")).toString(),
            QStringLiteral("2026-12-17T11:40:00Z"));
        QCOMPARE(samples.at(2).toObject().value(QLatin1String("percent")).toDouble(), 60.0);

        // What is not known is left out, and a percent that is no number is null.
        const QJsonObject b = windows.at(1).toObject();
        // A missing key reads as undefined, for which isNull() is false, so this also proves that
        // the key is present.
        QVERIFY(b.value(QLatin1String("percent")).isNull());
        for (const char *absent : {"resetsAt", "startsAt", "pace", "projectedFullAt"})
            QVERIFY2(!b.contains(QLatin1String(absent)), absent);
        QCOMPARE(b.value(QLatin1String("samples")).toArray().size(), 0);

        const auto empty = encodeUsageHistory({}, kNow);
        QCOMPARE(*empty, QByteArray(R"({"generatedAt":"2026-12-17T12:00:00Z","windows":[]})"));
    }

    // One warning per window instance: not again on the next fetch, not when the service moves
    // the reset by a second, again for the next window; nothing at or below half used.
    void warnsOncePerWindowInstance()
    {
        PaceWatcher watcher;
        const QDateTime reset = kNow.addSecs(3 * 3600);
        // At 50 the window would already be full by 12:50, ahead of its reset, so only the usage
        // threshold holds the warning back.
        QCOMPARE(watcher.update({risingSession(50, reset)}).size(), 0);
        QCOMPARE(watcher.update({risingSession(55, reset)}).size(), 1);
        QCOMPARE(watcher.update({risingSession(60, reset)}).size(), 0);
        QCOMPARE(watcher.update({risingSession(62, reset.addSecs(1))}).size(), 0);
        const QDateTime next = reset.addSecs(5 * 3600);
        // Fills after its reset: no warning.
        WindowOutlook slow = risingSession(60, next);
        // The rise alone would fill the window at 12:40; only the projection is moved, to a minute
        // past the reset.
        slow.projectedFull = next.addSecs(60);
        QCOMPARE(watcher.update({slow}).size(), 0);
        // The slow update must not have used up this window's one warning.
        QCOMPARE(watcher.update({risingSession(70, next)}).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestUsageOutlook)
#include "tst_usageoutlook.moc"
