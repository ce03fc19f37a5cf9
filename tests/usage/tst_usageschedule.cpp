/*
 * Tests when a UsageSchedule checks the sign-in and fetches usage, and which report it then shows
 * or passes on to be remembered. A mock clock and a fake account take the place of time and the
 * service, so a test advances the clock, calls the schedule and answers the pending check or fetch
 * by hand. Two gates decide what is due: one for the sign-in check (300 s) and one for the fetch
 * (120 s after a success, longer after failures). A check must be answered before its fetch can be
 * expected, because a refresh waits for that answer first.
 */
#include "fakeaccount.h"
#include "mockclock.h"
#include "usagereporttestdata.h"

#include "usage/usageschedule.h"

#include <QTest>

namespace {

// The three texts differ so that a comparison shows which source reached the report: kExpired
// comes from a failed fetch, kNoCli from the account's own problem, and kHttp500 is a failure that
// has nothing to do with the sign-in.
const QString kExpired = QStringLiteral("Claude sign-in expired on this computer.");
const QString kNoCli = QStringLiteral("Claude Code isn't installed where Tolvane can find it.");
const QString kHttp500 = QStringLiteral("Usage request failed (HTTP 500).");

// Leaves loginExpiresAt unset, so an end date found on a shown report must have come from the
// account's status.
UsageReport success(const QDateTime &at, double percent = 42)
{
    UsageReport report;
    report.windows = {{QStringLiteral("five_hour"), QStringLiteral("Current session"), percent,
        Time::addSeconds(at, 3600)}};
    report.plan = QStringLiteral("Max");
    report.fetchedAt = at;
    return report;
}

// Takes the time first, unlike the shared helper, and treats the failure as unrelated to the
// sign-in unless told otherwise.
UsageReport failure(const QDateTime &at, const QString &error, bool signIn = false)
{
    return UsageReportTestData::failure(error, signIn, at);
}

// A schedule over a fake account, what it shows seen in `shown` and what it keeps in
// `remembered`.
struct Rig
{
    explicit Rig(const QDateTime &start = QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC))
        : clock(start)
        , schedule(&account, clock.clock(), clock.steady())
    {
        // The schedule must already hold the new report when it emits, which is why shown() is
        // compared inside the handler. A failing QCOMPARE returns from the lambda alone, leaving
        // `shown` and `shows` as they were.
        QObject::connect(&schedule, &UsageSchedule::shownChanged, [this](const UsageReport &r) {
            QCOMPARE(schedule.shown(), std::optional(r));
            shown = r;
            ++shows;
        });
        QObject::connect(&schedule, &UsageSchedule::fetched,
            [this](const UsageReport &r) { remembered.append(r); });
    }

    // `report` on show, as a report stored long enough ago not to hold up a fetch.
    void putOnShow(UsageReport report)
    {
        // Dated exactly one fetch pause back, so the fetch gate opens now and the next refresh can
        // fetch without moving the clock.
        report.fetchedAt = Time::addSeconds(clock.now(), -UsageSchedule::fetchPause);
        schedule.restored(report);
        // Set by hand, so a test need not rely on restored() emitting shownChanged.
        shown = report;
    }

    // One refresh whose sign-in check (if it runs) finds `fresh` and whose fetch (if it runs)
    // gives `report`.
    void refresh(bool fresh, const UsageReport &report)
    {
        // The counts from before the call tell whether this refresh started a check or a fetch;
        // only what it started gets an answer.
        const int checks = account.checks;
        const int fetches = account.fetches;
        schedule.refresh();
        if (account.checks > checks)
            account.answerCheck(fresh);
        // Looked at after the check is answered, because that answer may be what lets the fetch
        // start. Testing both counts straight after refresh() would miss such a fetch and leave it
        // unanswered.
        if (account.fetches > fetches)
            account.answerFetch(report);
    }

    double secondsToNextFetch() const
    {
        return Time::secondsBetween(clock.now(), schedule.nextUsageFetch());
    }

    // The order of these members matters. The schedule is built from the clock and the account,
    // and its handlers write to the fields above it, so it comes last: built after them all and
    // destroyed before them.
    MockClock clock;
    FakeAccount account;
    std::optional<UsageReport> shown;
    int shows = 0;
    QList<UsageReport> remembered;
    UsageSchedule schedule;
};

} // namespace

// QtTest runs each private slot as a test, and a slot named with _data supplies the rows for the
// test of the same name. Every test builds its own Rig, so no gate or failure count carries over.
class TestUsageSchedule : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void firstRefreshChecksAndFetches()
    {
        Rig rig;
        // Only the account knows this end date, one day ahead; the fetched report has none.
        rig.account.status = SignInStatus {std::nullopt, Time::addSeconds(rig.clock.now(), 86400)};
        rig.refresh(true, success(rig.clock.now()));
        QCOMPARE(rig.account.checks, 1);
        QCOMPARE(rig.account.fetches, 1);
        QVERIFY(rig.shown);
        QCOMPARE(rig.shown->windows.size(), 1);
        // The sign-in end comes from the credentials file, read after the fetch.
        QCOMPARE(rig.shown->loginExpiresAt, rig.account.status->loginExpiresAt);
        QCOMPARE(rig.remembered.size(), 1);
        QCOMPARE(rig.remembered.last(), *rig.shown);
        QCOMPARE(rig.schedule.nextSignInCheck(), Time::addSeconds(rig.clock.now(), 300));
        QCOMPARE(rig.secondsToNextFetch(), 120.0);

        // Within both pauses nothing runs.
        rig.clock.advance(119);
        rig.refresh(true, success(rig.clock.now()));
        QCOMPARE(rig.account.checks, 1);
        QCOMPARE(rig.account.fetches, 1);
        rig.clock.advance(1);
        rig.refresh(true, success(rig.clock.now()));
        QCOMPARE(rig.account.checks, 1);
        QCOMPARE(rig.account.fetches, 2);
        rig.clock.advance(180);
        rig.refresh(true, success(rig.clock.now()));
        QCOMPARE(rig.account.checks, 2);
    }

    // Consecutive failures and what follows them: the delay after each step.
    void backOff_data()
    {
        QTest::addColumn<QList<bool>>("outcomes"); // true: the fetch succeeds
        QTest::addColumn<QList<double>>("delays");
        // The delay starts at 300 s and doubles with each failure in a row up to a ceiling of 1800
        // s: the fourth would be 2400 s and is cut to 1800. A success returns to the normal 120 s,
        // and the next failure starts again at 300 s.
        QTest::newRow("three failures")
            << QList<bool> {false, false, false} << QList<double> {300, 600, 1200};
        QTest::newRow("four failures")
            << QList<bool> {false, false, false, false} << QList<double> {300, 600, 1200, 1800};
        QTest::newRow("five failures") << QList<bool> {false, false, false, false, false}
                                       << QList<double> {300, 600, 1200, 1800, 1800};
        QTest::newRow("a success resets the count")
            << QList<bool> {false, false, true, false} << QList<double> {300, 600, 120, 300};
    }

    void backOff()
    {
        QFETCH(QList<bool>, outcomes);
        QFETCH(QList<double>, delays);
        Rig rig;
        // Each pass ends exactly when the next fetch is due, having advanced delay - 1 and then 1
        // second. The clock moves only by these calls, so the delays can be compared exactly.
        for (qsizetype i = 0; i < outcomes.size(); ++i) {
            const UsageReport report
                = outcomes.at(i) ? success(rig.clock.now()) : failure(rig.clock.now(), kHttp500);
            rig.refresh(true, report);
            QCOMPARE(rig.account.fetches, int(i + 1));
            QCOMPARE(rig.secondsToNextFetch(), delays.at(i));
            // Just before the gate nothing is fetched; at it, the next step runs.
            rig.clock.advance(delays.at(i) - 1);
            rig.schedule.refresh();
            QCOMPARE(rig.account.fetches, int(i + 1));
            rig.clock.advance(1);
        }
        QCOMPARE(rig.remembered.size(), int(outcomes.count(true)));
    }

    void failedFetchKeepsTheWindowsOnShow_data()
    {
        QTest::addColumn<bool>("signIn");
        QTest::addColumn<bool>("newLoginEnd");
        // The two rows also cover both cases of the end date: with none in the new status the old
        // one stays on show, and with a new one it is replaced.
        QTest::newRow("server error") << false << false;
        QTest::newRow("expired sign-in, new sign-in end") << true << true;
    }

    void failedFetchKeepsTheWindowsOnShow()
    {
        QFETCH(bool, signIn);
        QFETCH(bool, newLoginEnd);
        Rig rig;
        const QDateTime firstEnd = Time::addSeconds(rig.clock.now(), 86400 * 10);
        rig.account.status = SignInStatus {std::nullopt, firstEnd};
        const UsageReport good = success(rig.clock.now());
        rig.refresh(true, good);
        QCOMPARE(rig.remembered.size(), 1);

        // Passes the fetch pause but not the 300 s check pause, so this second refresh fetches
        // without checking the sign-in.
        rig.clock.advance(120);
        const QDateTime secondEnd = Time::addSeconds(rig.clock.now(), 86400 * 5);
        rig.account.status
            = SignInStatus {std::nullopt, newLoginEnd ? std::optional(secondEnd) : std::nullopt};
        rig.refresh(true, failure(rig.clock.now(), signIn ? kExpired : kHttp500, signIn));

        QVERIFY(rig.shown);
        // Windows, plan and fetch time still describe the last good fetch, so the age of the
        // numbers stays true; just the error, the sign-in problem and the end date come from the
        // failed attempt.
        QCOMPARE(rig.shown->windows, good.windows);
        QCOMPARE(rig.shown->plan, good.plan);
        QCOMPARE(rig.shown->fetchedAt, good.fetchedAt);
        QCOMPARE(rig.shown->error, std::optional(signIn ? kExpired : kHttp500));
        QCOMPARE(rig.shown->signInProblem, signIn ? std::optional(kExpired) : std::nullopt);
        QCOMPARE(rig.shown->loginExpiresAt, newLoginEnd ? secondEnd : firstEnd);
        // Only a success is remembered.
        QCOMPARE(rig.remembered.size(), 1);
    }

    void failureWithoutWindowsShowsTheFailure()
    {
        Rig rig;
        UsageReport empty = success(rig.clock.now());
        // With no windows there is nothing worth keeping, so the failure replaces the whole
        // report, and the plan goes as well.
        empty.windows.clear();
        rig.putOnShow(empty);
        const UsageReport failed = failure(rig.clock.now(), kHttp500);
        rig.refresh(true, failed);
        QCOMPARE(rig.shown, std::optional(failed));
        QVERIFY(rig.remembered.isEmpty());
    }

    void failureWithoutSignInProblemClearsTheShownOne()
    {
        Rig rig;
        UsageReport shown = success(rig.clock.now());
        shown.signInProblem = kExpired;
        shown.error = kExpired;
        rig.putOnShow(shown);
        // The check finds no fresh sign-in, but the account gives no problem text either, so the
        // fetch's own outcome decides: an HTTP error says nothing against the sign-in, and the old
        // problem is dropped.
        rig.refresh(false, failure(rig.clock.now(), kHttp500));
        QCOMPARE(rig.shown->error, std::optional(kHttp500));
        QCOMPARE(rig.shown->signInProblem, std::nullopt);
    }

    void signInProblemOpensTheSignInGate()
    {
        Rig rig;
        rig.refresh(true, failure(rig.clock.now(), kExpired, true));
        QCOMPARE(rig.account.checks, 1);
        // A gate in the distant past is due at any time, so the next refresh checks whatever the
        // pause.
        QCOMPARE(rig.schedule.nextSignInCheck(), Time::distantPast());
        // Thirty seconds later, well inside the 300-second pause, the sign-in is checked again.
        rig.clock.advance(30);
        // Answered false on purpose: a renewed sign-in would lift the back-off and fetch at once,
        // as curedSignInProblemFetchesAtOnce() expects.
        rig.refresh(false, success(rig.clock.now()));
        QCOMPARE(rig.account.checks, 2);
        // The back-off still holds the fetch.
        QCOMPARE(rig.account.fetches, 1);
    }

    void keeperTextWinsOverTheFetchersText()
    {
        Rig rig;
        // Both sources now report a problem: the account with kNoCli and the fetch with kExpired.
        rig.account.problem = kNoCli;
        rig.refresh(true, failure(rig.clock.now(), kExpired, true));
        QCOMPARE(rig.shown->signInProblem, std::optional(kNoCli));
        // The error line keeps the fetcher's own text.
        QCOMPARE(rig.shown->error, std::optional(kExpired));
    }

    void staleSignInMarksTheShownReport()
    {
        Rig rig;
        rig.shown = success(rig.clock.now());
        // Restored with its current time rather than through putOnShow(), which would age it by
        // the pause and let the fetch run.
        rig.schedule.restored(rig.shown);
        rig.account.problem = kNoCli;
        rig.refresh(false, success(rig.clock.now()));
        // The fetch is deferred by the recent report; the problem shows on the report at once.
        QCOMPARE(rig.account.fetches, 0);
        QCOMPARE(rig.shown->signInProblem, std::optional(kNoCli));
        QCOMPARE(rig.shown->windows.size(), 1);

        // Without a problem text, or without a report, nothing changes.
        Rig bare;
        // The one show comes from the failed fetch; the failed check before it had neither a text
        // nor a report to mark, and emitted nothing.
        bare.refresh(false, failure(bare.clock.now(), kExpired, true));
        QCOMPARE(bare.shows, 1);
    }

    void curedSignInProblemFetchesAtOnce()
    {
        Rig rig;
        // Four failures wait out 300, 600, 1200 and 1800 s, and the fifth starts a new 1800 s
        // wait. The checks answer true throughout without resetting the count, since no sign-in
        // problem was on show to be cured.
        for (int i = 0; i < 4; ++i) {
            rig.refresh(true, failure(rig.clock.now(), kHttp500));
            rig.clock.advance(rig.secondsToNextFetch());
        }
        rig.refresh(true, failure(rig.clock.now(), kHttp500));
        QCOMPARE(rig.schedule.failures(), 5);
        QCOMPARE(rig.secondsToNextFetch(), 1800.0);

        // The keeper cannot renew: the problem shows, the back-off holds.
        rig.account.problem = kNoCli;
        // Enough for the check gate, while 1500 s of the back-off remain.
        rig.clock.advance(300);
        rig.refresh(false, success(rig.clock.now()));
        QCOMPARE(rig.shown->signInProblem, std::optional(kNoCli));
        QCOMPARE(rig.account.fetches, 5);

        // Renewed: the same refresh fetches at once and starts counting afresh.
        rig.account.problem.reset();
        // Still 1200 s before the back-off would end, so the sixth fetch can only come from the
        // cured sign-in.
        rig.clock.advance(300);
        rig.refresh(true, success(rig.clock.now()));
        QCOMPARE(rig.account.fetches, 6);
        QCOMPARE(rig.schedule.failures(), 0);
        QCOMPARE(rig.shown->signInProblem, std::nullopt);
        QCOMPARE(rig.shown->error, std::nullopt);
    }

    void restoredReportDefersTheFirstFetch_data()
    {
        QTest::addColumn<double>("age");
        QTest::addColumn<double>("firstFetchAfter");
        // The pause counts from the stored report's own fetch time: 120 - 30 leaves 90 s, while a
        // report 600 s old is past it and holds nothing up.
        QTest::newRow("30 s old") << 30.0 << 90.0;
        QTest::newRow("10 min old") << 600.0 << 0.0;
    }

    void restoredReportDefersTheFirstFetch()
    {
        QFETCH(double, age);
        QFETCH(double, firstFetchAfter);
        Rig rig;
        rig.schedule.restored(success(Time::addSeconds(rig.clock.now(), -age)));
        rig.refresh(true, success(rig.clock.now()));
        // A restored report defers the fetch but not the sign-in check.
        QCOMPARE(rig.account.checks, 1);
        QCOMPARE(rig.account.fetches, firstFetchAfter > 0 ? 0 : 1);
        if (firstFetchAfter > 0) {
            // Brings the 30 s old report to an age of 119 s, so the last second decides.
            rig.clock.advance(firstFetchAfter - 1);
            rig.refresh(true, success(rig.clock.now()));
            QCOMPARE(rig.account.fetches, 0);
            rig.clock.advance(1);
            rig.refresh(true, success(rig.clock.now()));
            QCOMPARE(rig.account.fetches, 1);
        }
    }

    void renewNowDuringBackOffKeepsTheCount()
    {
        Rig rig;
        rig.refresh(true, failure(rig.clock.now(), kHttp500));
        rig.clock.advance(300);
        rig.refresh(true, failure(rig.clock.now(), kHttp500));
        QCOMPARE(rig.schedule.failures(), 2);
        // The second failure set a 600 s wait, of which 590 s remain, and the check gate is closed
        // as well; renewNow() has to pass both.
        rig.clock.advance(10);

        const int checks = rig.account.checks;
        rig.schedule.renewNow();
        QCOMPARE(rig.account.promptsAllowed, 1);
        QCOMPARE(rig.account.checks, checks + 1);
        rig.account.answerCheck(true);
        QCOMPARE(rig.account.fetches, 3);
        rig.account.answerFetch(failure(rig.clock.now(), kHttp500));
        // Renewing by hand lets the fetch through but forgives no failures: this is the third in a
        // row, so the wait becomes 1200 s rather than 300 s.
        QCOMPARE(rig.schedule.failures(), 3);
        QCOMPARE(rig.secondsToNextFetch(), 1200.0);
    }

    void overlappingRefreshesDoNotRepeatTheWork()
    {
        Rig rig;
        rig.schedule.refresh();
        // The check is left unanswered, so this first refresh stays suspended. The check gate
        // moves when the check starts, not when it is answered, or the second refresh would check
        // again.
        QCOMPARE(rig.account.checks, 1);
        // The next tick comes while the check still waits: it does not check again, and it
        // fetches, moving the fetch gate before it waits.
        rig.clock.advance(30);
        rig.schedule.refresh();
        QCOMPARE(rig.account.checks, 1);
        QCOMPARE(rig.account.fetches, 1);
        // So the first refresh, once its check is answered, finds the fetch under way.
        rig.account.answerCheck(true);
        QCOMPARE(rig.account.fetches, 1);
        rig.account.answerFetch(success(rig.clock.now()));
        QCOMPARE(rig.remembered.size(), 1);
    }

    // The wall clock set back or forward (by hand, by a time server, after a suspend) moves no
    // gate: the fetch and the sign-in check stay due when they were, measured in real time.
    void clockJumps_data()
    {
        QTest::addColumn<double>("jump");
        QTest::addColumn<bool>("failing"); // whether the fetches fail, so back-off applies
        QTest::newRow("back one day") << -86400.0 << false;
        QTest::newRow("forward two days") << 2 * 86400.0 << false;
        QTest::newRow("back one day during a back-off") << -86400.0 << true;
        QTest::newRow("forward two days during a back-off") << 2 * 86400.0 << true;
    }

    void clockJumps()
    {
        QFETCH(double, jump);
        QFETCH(bool, failing);
        Rig rig;
        // A lambda, so each report is stamped with the wall time at its call, after any jump.
        const auto report = [&] {
            return failing ? failure(rig.clock.now(), kHttp500) : success(rig.clock.now());
        };
        rig.refresh(true, report());
        QCOMPARE(rig.account.fetches, 1);
        const double pause = failing ? 300 : 120;

        rig.clock.advance(10);
        rig.clock.set(Time::addSeconds(rig.clock.now(), jump));
        // nextUsageFetch() is given in wall time, so it has to shift along with the jump for the
        // remaining time to stay at 110 s, or 290 s when failing.
        QCOMPARE(rig.secondsToNextFetch(), pause - 10);
        // With the 10 s before the jump this makes pause - 1, one second before the gate.
        rig.clock.advance(pause - 11);
        rig.refresh(true, report());
        QCOMPARE(rig.account.fetches, 1);
        rig.clock.advance(1);
        rig.refresh(true, report());
        QCOMPARE(rig.account.fetches, 2);
        // The sign-in check keeps its 300 s the same way.
        QCOMPARE(rig.account.checks, failing ? 2 : 1);
        // Completes 300 s since the first check. When failing, the pause was already 300 s, so
        // this adds nothing and the same second check is counted.
        rig.clock.advance(300 - pause);
        rig.refresh(true, report());
        QCOMPARE(rig.account.checks, 2);
    }

    void answersAfterTheScheduleIsGoneAreDropped()
    {
        // Declared outside the block because it must outlive the schedule and still hold the
        // pending check. Real clocks will do, as no time is compared.
        FakeAccount account;
        std::optional<UsageReport> shown;
        {
            UsageSchedule schedule(&account, Time::systemClock(), Time::steadyClock());
            QObject::connect(
                &schedule, &UsageSchedule::shownChanged, [&](const UsageReport &r) { shown = r; });
            schedule.refresh();
        }
        // Answers a check whose schedule is destroyed: the waiting refresh must not resume, so it
        // neither fetches nor emits.
        account.answerCheck(true);
        QCOMPARE(account.fetches, 0);
        QVERIFY(!shown);
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestUsageSchedule)
#include "tst_usageschedule.moc"
