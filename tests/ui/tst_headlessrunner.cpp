/*
 * Checks the lines a headless runner prints as its store changes. The rig joins a real store to a
 * fake account and a mock clock, and lets the runner print into a temporary file. A test hands a
 * report to fetch(), which takes the store through one refresh, then reads the file back and picks
 * lines by their prefix. Reading starts at the beginning of the file each time, so the counts in a
 * test add up over its steps.
 */
#include "fakeaccount.h"
#include "mockclock.h"
#include "testhome.h"

#include "store/store.h"
#include "ui/headlessrunner.h"

#include <QTest>

#include <cmath>
#include <cstdio>

namespace {

const QString kExpired = QStringLiteral("Claude sign-in expired on this computer.");

// The windows share one id even when a report holds two of them; only their labels tell them
// apart.
UsageWindow window(const QString &label, double percent, std::optional<QDateTime> resetsAt = {})
{
    return {QStringLiteral("five_hour"), label, percent, resetsAt};
}

// A store with a fake account, and what a headless runner on it printed.
struct Rig
{
    Rig()
        : out(std::tmpfile())
    {
        StoreEnvironment env = home.environment(clock);
        // The store owns the fake; the rig keeps a plain pointer to it for setting the status and
        // giving answers. The lambda holds `this`, so the rig must stay at its address while the
        // store lives.
        env.makeAccount = [this](const ClaudePaths &, const QString &, const Clock &) {
            auto fake = std::make_unique<FakeAccount>();
            account = fake.get();
            return std::unique_ptr<AccountServices>(std::move(fake));
        };
        store = std::make_unique<Store>(env);
        runner = std::make_unique<HeadlessRunner>(store.get(), out);
    }
    ~Rig()
    {
        // The runner goes first because it was given plain pointers to the store and the file.
        // Members would only be destroyed after this body, so without the explicit resets the file
        // would be closed while both still exist.
        runner.reset();
        store.reset();
        std::fclose(out);
    }

    // One refresh in which the sign-in is fresh and the fetch gives `report`.
    void fetch(const UsageReport &report)
    {
        // The steps must keep this order: the clock moves on, the refresh starts, then its sign-in
        // check is answered, and the fetch last.
        clock.advance(1800);
        store->refreshUsage();
        account->answerCheck(true);
        account->answerFetch(report);
    }

    QStringList lines() const
    {
        // C requires a flush or a reposition between writing and reading on the same stream. The
        // loop below reads to the end of the file, which is what allows the runner to write again
        // afterwards, behind the earlier lines.
        std::fflush(out);
        std::rewind(out);
        QByteArray all;
        char buffer[4096];
        while (const size_t got = std::fread(buffer, 1, sizeof buffer, out))
            all.append(buffer, qsizetype(got));
        return QString::fromLocal8Bit(all).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QStringList linesStartingWith(const QString &prefix) const
    {
        // The prefix becomes part of a regular expression unescaped, so it must not contain
        // characters such as "." or "(".
        return lines().filter(QRegularExpression(QLatin1Char('^') + prefix));
    }

    MockClock clock;
    TestHome home;
    // Belongs to the store and is valid only as long as the store is.
    FakeAccount *account = nullptr;
    std::FILE *out;
    std::unique_ptr<Store> store;
    std::unique_ptr<HeadlessRunner> runner;
};

} // namespace

class TestHeadlessRunner : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void usageLine_data()
    {
        QTest::addColumn<QList<UsageWindow>>("windows");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("line");
        const QDateTime reset(QDate(2030, 1, 1), QTime(10, 0), Qt::UTC);
        // The expected text is converted to local time, so the row holds in whatever time zone the
        // test runs.
        const QString resetText = reset.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        QTest::newRow("two windows")
            << QList<UsageWindow> {window(QStringLiteral("A"), 42, reset),
                   window(QStringLiteral("B"), 12.5)}
            << QString() << QStringLiteral("Usage: A 42% (resets %1), B 13%").arg(resetText);
        // Rounding halves to even would also give 70 here; it is 12.5 in the row above that tells
        // the two apart, as it would become 12 instead of 13.
        QTest::newRow("halves away from zero")
            << QList<UsageWindow> {window(QStringLiteral("A"), 69.5)} << QString()
            << QStringLiteral("Usage: A 70%");
        // 1e308 is finite but far too large to show, and it gets the same dash as a missing
        // number.
        QTest::newRow("not a number") << QList<UsageWindow> {window(QStringLiteral("A"), NAN),
            window(QStringLiteral("B"), 1e308)}
                                      << QString() << QStringLiteral("Usage: A \u2013%, B \u2013%");
        QTest::newRow("failure with windows on show")
            << QList<UsageWindow> {window(QStringLiteral("A"), 42)}
            << QStringLiteral("Usage request failed (HTTP 500).")
            << QStringLiteral("Usage: A 42%; last update failed: Usage request failed (HTTP 500).");
        QTest::newRow("failure alone")
            << QList<UsageWindow> {} << kExpired << QStringLiteral("Usage: ") + kExpired;
        QTest::newRow("no windows")
            << QList<UsageWindow> {} << QString() << QStringLiteral("Usage: no usage windows");
    }

    void usageLine()
    {
        QFETCH(QList<UsageWindow>, windows);
        QFETCH(QString, error);
        QFETCH(QString, line);
        Rig rig;
        UsageReport report;
        report.windows = windows;
        report.fetchedAt = rig.clock.now();
        // Set only for rows that have an error, so the others test a report whose error was never
        // touched.
        if (!error.isEmpty())
            report.error = error;
        rig.fetch(report);
        QCOMPARE(HeadlessRunner::usageLine(*rig.store), line);
        // Comparing the whole list also proves that the line was printed exactly once, with no
        // other usage line before it.
        QCOMPARE(rig.linesStartingWith(QStringLiteral("Usage: ")), QStringList {line});
    }

    void printsChangesOnly()
    {
        Rig rig;
        QVERIFY(rig.linesStartingWith(QStringLiteral("Usage: ")).isEmpty());
        UsageReport report;
        report.windows = {window(QStringLiteral("A"), 42)};
        report.fetchedAt = rig.clock.now();
        rig.fetch(report);
        // A refresh of the sessions and a second fetch of the same report both give the runner a
        // chance to repeat itself; the count must stay at one.
        rig.store->refreshSessions();
        rig.fetch(report);
        QCOMPARE(rig.linesStartingWith(QStringLiteral("Usage: ")).size(), 1);
        report.windows = {window(QStringLiteral("A"), 43)};
        rig.fetch(report);
        QCOMPARE(rig.linesStartingWith(QStringLiteral("Usage: ")).size(), 2);
    }

    void signInWarningIsPrintedWhenItAppearsOrSaysSomethingNew()
    {
        Rig rig;
        UsageReport report;
        report.windows = {window(QStringLiteral("A"), 42)};
        report.fetchedAt = rig.clock.now();
        rig.account->status
            = SignInStatus {std::nullopt, Time::addSeconds(rig.clock.now(), 86400 * 10)};
        rig.fetch(report);
        QVERIFY(rig.linesStartingWith(QStringLiteral("Sign-in: ")).isEmpty());

        // Two days before the end: a warning, printed once while only its phrase ticks down.
        rig.account->status
            = SignInStatus {std::nullopt, Time::addSeconds(rig.clock.now(), 86400 * 2 + 7200)};
        rig.fetch(report);
        rig.fetch(report);
        QStringList warnings = rig.linesStartingWith(QStringLiteral("Sign-in: "));
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.at(0).startsWith(QStringLiteral("Sign-in: Claude sign-in ends ")),
            qPrintable(warnings.at(0)));
        QVERIFY(warnings.at(0).endsWith(QStringLiteral(
            ". Run claude in a terminal on this computer and use /login to stay signed in.")));

        // A sign-in problem is new: printed, urgent text.
        UsageReport failed;
        failed.fetchedAt = rig.clock.now();
        failed.error = kExpired;
        failed.signInProblem = kExpired;
        rig.fetch(failed);
        warnings = rig.linesStartingWith(QStringLiteral("Sign-in: "));
        // The count includes the earlier warning, so the new one is at index 1.
        QCOMPARE(warnings.size(), 2);
        QCOMPARE(warnings.at(1),
            QStringLiteral("Sign-in: Usage isn't updating. ") + kExpired
                + QStringLiteral(" Tolvane keeps trying to renew it."));
    }
};

QTEST_GUILESS_MAIN(TestHeadlessRunner)
#include "tst_headlessrunner.moc"
