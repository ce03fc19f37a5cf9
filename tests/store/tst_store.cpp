/*
 * Checks what a Store keeps between starts and what it tells its listeners: the pairing code, the
 * last usage report, data taken over from the legacy preferences domain, the hooks flag and the
 * change signals. Most tests prepare files in a temporary home, construct the store and then
 * compare its properties, its snapshot and the preferences on disk. Usage tests put a FakeAccount
 * in place of the real account, and there the order is fixed: wait for the sign-in check, answer
 * it, then answer the fetch that follows. Table-driven tests pair a _data() slot with the slot of
 * the same name.
 */
#include "fakeaccount.h"
#include "mockclock.h"
#include "testhome.h"

#include "model/wireformat.h"
#include "platform/preferences.h"
#include "store/store.h"
#include "usage/usageschedule.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

namespace {

// How many of the store's rows are in `state`.
int count(const Store &store, SessionState state)
{
    const QList<SessionInfo> &rows = store.snapshot().sessions;
    return int(std::count_if(rows.cbegin(), rows.cend(),
        [state](const SessionInfo &row) { return row.state == state; }));
}

const QString kPrefs = QStringLiteral(".config/tolvane/tolvane.conf");
const QString kLegacy = QStringLiteral(".config/sablewick/sablewick.conf");

UsageReport reportFetchedAt(const QDateTime &at)
{
    UsageReport report;
    // One window is enough to tell a report with data from a failed one, which has none.
    report.windows = {{QStringLiteral("five_hour"), QStringLiteral("5-hour"), 12, std::nullopt}};
    report.fetchedAt = at;
    return report;
}

QByteArray encoded(const UsageReport &report)
{
    // The dereference requires that encoding succeeds, which the plain reports built here are
    // expected to do.
    return *WireFormat::encode(report);
}

// Writes keys into a preferences domain the way the app itself stores them.
void store(const TestHome &home, const QString &relative, const QVariantMap &values)
{
    // Inside a test, a local variable named store hides this function, so preferences have to be
    // written before the Store is declared.
    Preferences prefs(home.path() + QLatin1Char('/') + relative);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        prefs.set(it.key(), it.value());
}

std::optional<QVariant> stored(const TestHome &home, const QString &key)
{
    // Each lookup builds its own Preferences object instead of asking the store under test. An
    // absent key gives an empty optional, which callers must check or be sure about before they
    // dereference it.
    return Preferences(home.path() + QLatin1Char('/') + kPrefs).object(key);
}

} // namespace

class TestStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void firstStartMakesACodeAndTheSecondKeepsIt()
    {
        TestHome home;
        QString first;
        {
            // The inner scope destroys the first store before the second one starts, so the code
            // can only be carried over through the preferences file.
            Store store(home.environment());
            first = store.pairCode();
            QVERIFY(QRegularExpression(QStringLiteral("^[0-9]{6}$")).match(first).hasMatch());
            QCOMPARE(stored(home, QStringLiteral("pairCode"))->toString(), first);
        }
        Store again(home.environment());
        QCOMPARE(again.pairCode(), first);
    }

    void storedCodeOfAnyFormIsKept()
    {
        TestHome home;
        // Three letters are not a code the generator could make, yet the store must not replace
        // them: a stored code isn't checked for its form.
        store(home, kPrefs, {{QStringLiteral("pairCode"), QStringLiteral("abc")}});
        Store store(home.environment());
        QCOMPARE(store.pairCode(), QStringLiteral("abc"));
    }

    void regenerateCodePublishesAndStores()
    {
        TestHome home;
        Store store(home.environment());
        // The spy is set up after the constructor, so it counts only what regenerateCode() emits.
        QSignalSpy spy(&store, &Store::pairCodeChanged);
        const QString before = store.pairCode();
        // One draw in a million repeats the old code; three in a row would be a broken generator.
        for (int i = 0; i < 3 && store.pairCode() == before; ++i)
            store.regenerateCode();
        QVERIFY(store.pairCode() != before);
        QVERIFY(spy.count() >= 1);
        QCOMPARE(stored(home, QStringLiteral("pairCode"))->toString(), store.pairCode());
    }

    void codesAreSixDigitsWithLeadingZeros()
    {
        const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
        bool sawLeadingZero = false;
        // With even draws the chance of 2000 codes without a leading zero is 0.9 to the power of
        // 2000, below 10 to the minus 91, so the check at the end doesn't fail by chance.
        for (int i = 0; i < 2000; ++i) {
            const QString code = PairingGuard::makeCode();
            QVERIFY2(sixDigits.match(code).hasMatch(), qPrintable(code));
            sawLeadingZero = sawLeadingZero || code.startsWith(QLatin1Char('0'));
        }
        // About one code in ten starts with 0; never seeing one in 2000 means padding is lost.
        QVERIFY(sawLeadingZero);
    }

    void storedReportIsRestored()
    {
        MockClock clock;
        TestHome home;
        // An hour old, well past the age that triggers a new fetch, and still shown at once:
        // restoring doesn't depend on age.
        const UsageReport report = reportFetchedAt(Time::addSeconds(clock.now(), -3600));
        store(home, kPrefs, {{QStringLiteral("lastUsage"), encoded(report)}});
        Store store(home.environment(clock));
        QCOMPARE(store.snapshot().usage, std::optional(report));
        QCOMPARE(store.snapshot().hostName, QStringLiteral("Test Host"));
        QCOMPARE(store.snapshot().generatedAt, clock.now());
    }

    void recentReportDefersTheFirstFetch_data()
    {
        // The age is in seconds before the mock clock's now; a negative age puts the report into
        // the future.
        QTest::addColumn<double>("age");
        QTest::addColumn<bool>("deferred");
        // These two rows pin the limit: a report is recent below 120 s, and at exactly 120 s it no
        // longer is.
        QTest::newRow("119 s") << 119.0 << true;
        QTest::newRow("120 s") << 120.0 << false;
        QTest::newRow("10 min") << 600.0 << false;
        // Stored by a copy whose clock ran ahead: as good as new, and no newer.
        QTest::newRow("from the future") << -30.0 << true;
        QTest::newRow("a day ahead") << -86400.0 << true;
    }

    void recentReportDefersTheFirstFetch()
    {
        QFETCH(double, age);
        QFETCH(bool, deferred);
        MockClock clock;
        TestHome home;
        // Subtracting the age turns -30 into 30 s after now, and 119 into 119 s before it.
        const QDateTime fetchedAt = Time::addSeconds(clock.now(), -age);
        store(home, kPrefs, {{QStringLiteral("lastUsage"), encoded(reportFetchedAt(fetchedAt))}});
        StoreEnvironment env = home.environment(clock);
        FakeAccount *account = nullptr;
        useFakeAccount(env, account);
        // The stored report and the account have to be in place before this line, since the store
        // loads its preferences and plans its first fetch when it starts.
        Store store(env);
        // The sign-in is checked at once either way; the fetch waits for a recent report.
        QTRY_COMPARE(account->checks, 1);
        account->answerCheck(true);
        // Answering the check is what lets the fetch start, and it does so within the call: no
        // event loop runs between the two lines.
        QCOMPARE(account->fetches, deferred ? 0 : 1);
    }

    void migration_data()
    {
        QTest::addColumn<QVariantMap>("standard");
        QTest::addColumn<QVariantMap>("legacy");
        QTest::addColumn<QString>("expectedCode"); // empty: a new code
        QTest::addColumn<QByteArray>("expectedUsage");

        const QByteArray legacyUsage
            = encoded(reportFetchedAt(QDateTime(QDate(2026, 2, 1), QTime(8, 0), Qt::UTC)));
        const QByteArray ownUsage
            = encoded(reportFetchedAt(QDateTime(QDate(2026, 2, 2), QTime(8, 0), Qt::UTC)));
        const QString code = QStringLiteral("pairCode");
        const QString usage = QStringLiteral("lastUsage");

        QTest::newRow("both keys copied")
            << QVariantMap {}
            << QVariantMap {{code, QStringLiteral("004242")}, {usage, legacyUsage}} << "004242"
            << legacyUsage;
        // The legacy domain has no code to hand over, so the store makes its own, while the report
        // is still copied.
        QTest::newRow("only lastUsage in legacy")
            << QVariantMap {} << QVariantMap {{usage, legacyUsage}} << "" << legacyUsage;
        // The store's own code marks a domain already in use. Nothing at all is taken over then,
        // not even the report, so the expected usage is empty although the legacy domain has one.
        QTest::newRow("own code stops migration")
            << QVariantMap {{code, QStringLiteral("111111")}}
            << QVariantMap {{code, QStringLiteral("004242")}, {usage, legacyUsage}} << "111111"
            << QByteArray();
        // Only the code decides. Without one the migration runs, and the legacy report of 1
        // February replaces the store's own, although that one is a day newer.
        QTest::newRow("legacy lastUsage replaces own")
            << QVariantMap {{usage, ownUsage}} << QVariantMap {{usage, legacyUsage}} << ""
            << legacyUsage;
        // The bytes are copied as they are, without decoding; the snapshot then has no usage,
        // while the preferences hold the unreadable value.
        QTest::newRow("undecodable legacy report copied")
            << QVariantMap {} << QVariantMap {{usage, QByteArray("not json")}} << ""
            << QByteArray("not json");
        QTest::newRow("no legacy domain") << QVariantMap {} << QVariantMap {} << "" << QByteArray();
    }

    void migration()
    {
        QFETCH(QVariantMap, standard);
        QFETCH(QVariantMap, legacy);
        QFETCH(QString, expectedCode);
        QFETCH(QByteArray, expectedUsage);
        TestHome home;
        // A domain without values isn't written, so the store meets a home where that file doesn't
        // exist.
        if (!standard.isEmpty())
            store(home, kPrefs, standard);
        if (!legacy.isEmpty())
            store(home, kLegacy, legacy);
        // Taken before the store starts and compared byte for byte at the end: migration copies
        // and must leave the legacy file untouched.
        const QByteArray legacyBefore = home.read(kLegacy);

        Store store(home.environment());
        // A new code is random and can't be predicted. The test can only rule out the legacy
        // value, which a draw would hit once in a million.
        if (!expectedCode.isEmpty())
            QCOMPARE(store.pairCode(), expectedCode);
        else
            QVERIFY(store.pairCode() != QStringLiteral("004242"));
        const auto usage = stored(home, QStringLiteral("lastUsage"));
        QCOMPARE(usage ? usage->toByteArray() : QByteArray(), expectedUsage);
        // The snapshot must have usage exactly when the expected bytes decode. This covers the
        // missing and the undecodable report without a column of its own.
        QCOMPARE(store.snapshot().usage.has_value(),
            WireFormat::decodeUsageReport(expectedUsage).has_value());
        QCOMPARE(home.read(kLegacy), legacyBefore);
    }

    void usageReachesTheSnapshotAndOnlySuccessIsStored()
    {
        MockClock clock;
        TestHome home;
        StoreEnvironment env = home.environment(clock);
        FakeAccount *account = nullptr;
        // For an unexpected origin the factory returns null and leaves account unset, so the
        // QVERIFY after the store's construction fails instead of a later call through a null
        // pointer.
        env.makeAccount = [&](const ClaudePaths &, const QString &origin, const Clock &) {
            // The origin comes from the preferences, with the real endpoint as the default.
            if (origin != QStringLiteral("https://api.anthropic.com"))
                return std::unique_ptr<AccountServices>();
            auto fake = std::make_unique<FakeAccount>();
            // The raw pointer is taken before ownership moves to the store. It may be used only
            // while the store lives.
            account = fake.get();
            return std::unique_ptr<AccountServices>(std::move(fake));
        };
        Store store(env);
        QVERIFY(account);
        QSignalSpy changes(&store, &Store::snapshotChanged);

        // Start-up refreshes usage once, from the event loop.
        QTRY_COMPARE(account->checks, 1);
        account->answerCheck(true);
        QCOMPARE(account->fetches, 1);
        const UsageReport good = reportFetchedAt(clock.now());
        account->answerFetch(good);
        QCOMPARE(store.snapshot().usage, std::optional(good));
        QVERIFY(!changes.isEmpty());
        QCOMPARE(stored(home, QStringLiteral("lastUsage"))->toByteArray(), encoded(good));

        // 120 s is the age at which a report stops being recent, as the rows of
        // recentReportDefersTheFirstFetch show.
        clock.advance(120);
        store.refreshUsage();
        UsageReport failed;
        failed.fetchedAt = clock.now();
        failed.error = QStringLiteral("Usage request failed (HTTP 500).");
        account->answerFetch(failed);
        // The failed report has no windows. The snapshot therefore mixes both: the windows of the
        // last good report and the error of the new one.
        QCOMPARE(store.snapshot().usage->windows, good.windows);
        QCOMPARE(store.snapshot().usage->error, failed.error);
        // The stored report stays free of the error, so a restart would bring back the good
        // report.
        QCOMPARE(stored(home, QStringLiteral("lastUsage"))->toByteArray(), encoded(good));
    }

    void hooksInstalledFollowsTheSettingsFile_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("installed");
        QTest::newRow("marker in a command")
            << QByteArray(R"({"hooks":{"Stop":[{"hooks":[{"command":"curl x?sablewick-hook"}]}]}})")
            << true;
        // The marker counts wherever it stands in the file, here in a key that has nothing to do
        // with hooks.
        QTest::newRow("marker anywhere") << QByteArray(R"({"note":"sablewick-hook"})") << true;
        QTest::newRow("no marker") << QByteArray(R"({"model":"x"})") << false;
        // The marker's bytes are all there, but the trailing 0xFF makes the file invalid as UTF-8,
        // and then it counts as not installed.
        QTest::newRow("not UTF-8") << QByteArray("{\"note\":\"sablewick-hook\xff\"}") << false;
    }

    void hooksInstalledFollowsTheSettingsFile()
    {
        QFETCH(QByteArray, settings);
        QFETCH(bool, installed);
        TestHome home;
        QVERIFY(home.write(QStringLiteral(".claude/settings.json"), settings));
        Store store(home.environment());
        QCOMPARE(store.hooksInstalled(), installed);
        QCOMPARE(store.snapshot().hooksInstalled, installed);
    }

    void onlyChangesAreTold()
    {
        TestHome home;
        Store store(home.environment());
        QSignalSpy hooks(&store, &Store::hooksInstalledChanged);
        QSignalSpy snapshot(&store, &Store::snapshotChanged);
        const QDateTime before = store.snapshot().generatedAt;
        store.refreshSessions();
        store.refreshSessions();
        // Nothing changed on disk: nobody is told, yet what is served says when it was made.
        QCOMPARE(hooks.count(), 0);
        QCOMPARE(snapshot.count(), 0);
        QVERIFY(store.snapshot().generatedAt >= before);

        QVERIFY(home.write(QStringLiteral(".claude/settings.json"), "{\"x\":\"sablewick-hook\"}"));
        // The first refresh finds the marker and emits both signals; the second finds the same
        // state and must stay silent, which keeps both counts at 1.
        store.refreshSessions();
        store.refreshSessions();
        QCOMPARE(hooks.count(), 1);
        QCOMPARE(snapshot.count(), 1);
        QVERIFY(store.snapshot().hooksInstalled);

        // This call comes before the spy exists, so anything a first write of the value might emit
        // isn't counted. From here on setting the same value must be silent.
        store.setNotify(store.notify());
        QSignalSpy notify(&store, &Store::notifyChanged);
        store.setNotify(store.notify());
        QCOMPARE(notify.count(), 0);
        store.setNotify(!store.notify());
        QCOMPARE(notify.count(), 1);
    }

    // One notification per change, whatever it touched: a listener never sees a snapshot
    // half-way through a refresh, and never has to filter repeats.
    void oneSnapshotChangePerChange()
    {
        MockClock clock;
        TestHome home;
        StoreEnvironment env = home.environment(clock);
        FakeAccount *account = nullptr;
        useFakeAccount(env, account);
        Store store(env);
        QSignalSpy snapshot(&store, &Store::snapshotChanged);

        store.refreshSessions();
        QCOMPARE(snapshot.count(), 0);
        // The hooks flag is in the snapshot and in a property of its own: still one snapshot
        // change.
        QVERIFY(home.write(QStringLiteral(".claude/settings.json"), "{\"x\":\"sablewick-hook\"}"));
        store.refreshSessions();
        QCOMPARE(snapshot.count(), 1);
        QTRY_COMPARE(account->checks, 1);
        // The check and the fetch together may add only one change: the count goes from 1 to 2,
        // though the store gets two answers.
        account->answerCheck(true);
        account->answerFetch(reportFetchedAt(clock.now()));
        QCOMPARE(snapshot.count(), 2);
    }

    void sessionTimerRefreshesEveryTwoSeconds()
    {
        TestHome home;
        Store store(home.environment());
        QSignalSpy hooks(&store, &Store::hooksInstalledChanged);
        QVERIFY(home.write(QStringLiteral(".claude/settings.json"), "{\"x\":\"sablewick-hook\"}"));
        // Nobody calls refreshSessions() here. The macro runs the event loop so that the store's
        // own timer can fire, with a second to spare beyond its two.
        QTRY_VERIFY_WITH_TIMEOUT(store.hooksInstalled(), 3000);
        QVERIFY(hooks.count() >= 1);
    }

    void countsFollowTheSnapshot()
    {
        TestHome home;
        Store store(home.environment());
        QCOMPARE(count(store, SessionState::needsInput), 0);
        QCOMPARE(count(store, SessionState::running), 0);
    }

    void badInputStillStarts_data()
    {
        QTest::addColumn<QString>("case_");
        QTest::newRow("corrupt preferences") << "prefs";
        QTest::newRow("undecodable lastUsage") << "usage";
        QTest::newRow("settings is a folder") << "settings";
        QTest::newRow("missing home") << "home";
        QTest::newRow("config home is a file") << "config";
    }

    void badInputStillStarts()
    {
        QFETCH(QString, case_);
        TestHome home;
        StoreEnvironment env = home.environment();
        if (case_ == QLatin1String("prefs")) {
            // The factor 151 is odd, so the formula runs through all 256 byte values before it
            // repeats: 7, 158, 53 and so on, 16 rounds in 4096 bytes. Null bytes, line breaks and
            // invalid UTF-8 are all among them.
            QByteArray garbage;
            for (int i = 0; i < 4096; ++i)
                garbage.append(char((i * 151 + 7) % 256));
            // After the noise come pieces that look like real settings: a section header that is
            // never closed, a key apart from its equals sign, and a byte array cut short.
            garbage.append("\n[General\npairCode\n=\n@ByteArray(\n");
            QVERIFY(home.write(kPrefs, garbage));
        } else if (case_ == QLatin1String("usage")) {
            // Valid JSON of the wrong shape: windows is a number where a report has a list.
            store(home, kPrefs, {{QStringLiteral("lastUsage"), QByteArray("{\"windows\":3}")}});
        } else if (case_ == QLatin1String("settings")) {
            // mkpath() makes a folder with the settings file's own name, so the path exists but
            // can't be read as a file.
            QVERIFY(QDir(home.path()).mkpath(QStringLiteral(".claude/settings.json")));
        } else if (case_ == QLatin1String("home")) {
            env.dirs = XdgDirs::underHome(home.path() + QStringLiteral("/does/not/exist"));
        } else if (case_ == QLatin1String("config")) {
            // With a plain file at .config no folder can be made beneath it, so the preferences
            // have nowhere to go. The store must still have a code to show for this run.
            QVERIFY(home.write(QStringLiteral(".config"), "a file where a folder belongs"));
        }
        Store store(env);
        // Each case must end like a first start: a fresh six-digit code, no usage, no hooks and no
        // error shown to the user.
        QVERIFY(
            QRegularExpression(QStringLiteral("^[0-9]{6}$")).match(store.pairCode()).hasMatch());
        QVERIFY(!store.snapshot().usage);
        QVERIFY(!store.hooksInstalled());
        QVERIFY(!store.hookError());
        QCOMPARE(store.serverStatus().isEmpty(), false);
    }
};

QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
