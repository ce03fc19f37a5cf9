/*
 * Runs a real Store over a test home that holds two Claude config folders, and checks that
 * sessions, hooks and usage stay apart by account. Each test makes its own Rig, puts files or
 * preferences in place and then constructs the Store, so that what is on disk by then is its
 * starting state. The second account becomes known in one of three ways: by an explicit add, by
 * the claudeFolders preference, or through a running process. No usage request leaves the test:
 * the Store gets its services from the Rig's factory, and the test answers each check and fetch by
 * hand, on a mock clock.
 */
#include "fakeaccount.h"
#include "mockclock.h"
#include "sessiontestdata.h"
#include "testhome.h"
#include "usagereporttestdata.h"

#include "claude/claudecode.h"
#include "claude/claudepaths.h"
#include "platform/preferences.h"
#include "store/store.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <signal.h>

using namespace SessionTestData;
using namespace UsageReportTestData;

namespace {

const QString kWork = QStringLiteral(".claude-work");

// A store on a home with a second Claude account beside ~/.claude, each account with services
// of its own that the test answers.
struct Rig
{
    // Leaves the store unmade, so that a test can still write files, set preferences or change
    // env. The factory captures this, so a Rig must stay at the address where it was built.
    Rig()
    {
        env = home.environment(clock);
        env.makeAccount = [this](const ClaudePaths &paths, const QString &, const Clock &) {
            auto fake = std::make_unique<FakeAccount>();
            // The raw pointer is noted before ownership goes to the caller, so it is good only as
            // long as the receiver keeps the services. A second request for the same folder would
            // replace the entry.
            accounts[paths.claudeDir()] = fake.get();
            return std::unique_ptr<AccountServices>(std::move(fake));
        };
        QVERIFY(QDir(home.path()).mkpath(kWork + QStringLiteral("/sessions")));
    }

    // Spelled by ClaudePaths just as the factory spells its keys, so it can be used to look up
    // accounts.
    QString defaultFolder() const { return ClaudePaths(home.dirs()).claudeDir(); }
    QString workFolder() const { return home.path() + QLatin1Char('/') + kWork; }
    QJsonObject accountsJson() const
    {
        // Dereferences both the store and its answer, so it may be called only once the store is
        // made.
        return QJsonDocument::fromJson(*store->accountsJson()).object();
    }

    TestHome home;
    MockClock clock;
    StoreEnvironment env;
    std::map<QString, FakeAccount *> accounts;
    // Declared last and so destroyed first, while the home, the clock and the accounts map it was
    // built on still exist.
    std::unique_ptr<Store> store;
};

// The record carries the test program's own process id, so the process it names is sure to be
// running for the whole test.
QJsonObject liveWith(const QString &id, const QString &status)
{
    return liveRecord(QCoreApplication::applicationPid(), id,
        {{QStringLiteral("status"), status}, {QStringLiteral("name"), id}});
}

} // namespace

// Several Claude Code accounts on one computer, through the store: each account's sessions,
// hooks and usage, the default one's still where a single-account user has them.
class TestAccounts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sessionsOfEveryAccount()
    {
        Rig rig;
        QVERIFY(rig.home.write(QStringLiteral(".claude/sessions/1.json"),
            compact(liveWith(QStringLiteral("home"), QStringLiteral("busy")))));
        QVERIFY(rig.home.write(kWork + QStringLiteral("/sessions/2.json"),
            compact(liveWith(QStringLiteral("work"), QStringLiteral("busy")))));
        rig.store = std::make_unique<Store>(rig.env);
        // The work folder and its record are already on disk, yet only the default account counts:
        // a folder merely lying there is not taken up.
        QCOMPARE(rig.store->claudeAccounts().size(), 1);
        QCOMPARE(rig.store->snapshot().sessions.size(), 1);

        QSignalSpy changed(rig.store.get(), &Store::accountsChanged);
        // An empty optional means success; a refusal brings a value, as removing the default
        // account does at the end.
        QCOMPARE(rig.store->addClaudeAccount(rig.workFolder()), std::nullopt);
        QVERIFY(!changed.isEmpty());
        rig.store->refreshSessions();
        // Keyed by session id, so the comparison does not depend on the order of the rows.
        QHash<QString, QString> accountOf;
        for (const SessionInfo &row : rig.store->snapshot().sessions)
            accountOf.insert(row.id, row.account);
        QCOMPARE(accountOf,
            (QHash<QString, QString> {{QStringLiteral("home"), rig.defaultFolder()},
                {QStringLiteral("work"), rig.workFolder()}}));
        // The snapshot's form is what it always was: no account in it.
        QVERIFY(!rig.store->snapshotJson()->contains(kWork.toUtf8()));

        const QJsonArray accounts = rig.accountsJson().value(QLatin1String("accounts")).toArray();
        QCOMPARE(accounts.size(), 2);
        QCOMPARE(accounts.at(0).toObject().value(QLatin1String("default")).toBool(), true);
        QCOMPARE(accounts.at(1).toObject().value(QLatin1String("label")).toString(),
            QStringLiteral("work"));
        QCOMPARE(accounts.at(1).toObject().value(QLatin1String("sessions")).toArray(),
            QJsonArray({QStringLiteral("work")}));

        // Removing the account leaves its record file in place; only the store stops listing the
        // session.
        QCOMPARE(rig.store->removeClaudeAccount(rig.workFolder()), std::nullopt);
        rig.store->refreshSessions();
        QCOMPARE(rig.store->snapshot().sessions.size(), 1);
        // The default account cannot be removed.
        QVERIFY(rig.store->removeClaudeAccount(rig.defaultFolder()).has_value());
    }

    // Install puts the hooks into every account's settings, Remove takes them out of every one,
    // each file as it was byte for byte; the panel hears which account has them.
    void hooksInEveryAccount()
    {
        Rig rig;
        // Settings that already have a hook of the user's own, which must survive both install and
        // removal.
        const QByteArray own = R"({
    "model": "opus",
    "hooks": {"Stop": [{"hooks": [{"type": "command", "command": "notify-send done"}]}]}
}
)";
        QVERIFY(rig.home.write(QStringLiteral(".claude/settings.json"), "{\"theme\": \"dark\"}\n"));
        QVERIFY(rig.home.write(kWork + QStringLiteral("/settings.json"), own));
        // Saved before the store is made, so it starts with both accounts and no add call is
        // needed.
        QVERIFY(!Preferences(Preferences::standardPath(rig.home.dirs().configHome))
                     .set(QStringLiteral("claudeFolders"), QStringList {rig.workFolder()}));
        rig.store = std::make_unique<Store>(rig.env);
        QCOMPARE(rig.store->claudeAccounts().size(), 2);
        QVERIFY(!rig.store->hooksInstalled());

        // Toggling installs unless every account has the hooks, and removes them only when all do.
        // The three toggles in this test therefore install, fill the gap in one account, and
        // remove.
        rig.store->toggleHooks();
        QVERIFY(rig.store->hooksInstalled());
        const QList<AccountHooks::State> states = rig.store->hooksByAccount();
        QCOMPARE(states.size(), 2);
        QVERIFY(states.at(0).installed && states.at(1).installed);
        const QByteArray marker = ClaudeCode::hookMarker;
        QVERIFY(rig.home.read(QStringLiteral(".claude/settings.json")).contains(marker));
        const QByteArray work = rig.home.read(kWork + QStringLiteral("/settings.json"));
        QVERIFY(work.contains(marker));
        QVERIFY(work.contains("notify-send done"));

        // One account's hooks taken out by hand: not all are in, and the panel hears of it.
        QSignalSpy changed(rig.store.get(), &Store::accountsChanged);
        QVERIFY(rig.home.write(kWork + QStringLiteral("/settings.json"), own));
        // The comma expression refreshes again on each poll before it asks, so the change may take
        // more than one refresh to show.
        QTRY_VERIFY_WITH_TIMEOUT(
            (rig.store->refreshSessions(), !rig.store->hooksInstalled()), 5000);
        QVERIFY(!changed.isEmpty());
        QVERIFY(rig.store->hooksByAccount().at(0).installed);
        QVERIFY(!rig.store->hooksByAccount().at(1).installed);

        // Not in every account: Install again puts them where they are missing.
        rig.store->toggleHooks();
        QVERIFY(rig.store->hooksInstalled());
        rig.store->toggleHooks();
        QVERIFY(!rig.store->hooksInstalled());
        // Every key as it was; the layout is the installer's, as with one account.
        QCOMPARE(QJsonDocument::fromJson(rig.home.read(QStringLiteral(".claude/settings.json"))),
            QJsonDocument::fromJson("{\"theme\": \"dark\"}"));
        // Compared as parsed JSON, so spacing and key order do not count.
        QCOMPARE(QJsonDocument::fromJson(rig.home.read(kWork + QStringLiteral("/settings.json"))),
            QJsonDocument::fromJson(own));
    }

    // Each account fetches on its own: the snapshot keeps the default account's report, the
    // other one's is shown under its label and kept in the history under its own key, and
    // one account's failure is its own.
    void usageOfEveryAccount()
    {
        Rig rig;
        QVERIFY(!Preferences(Preferences::standardPath(rig.home.dirs().configHome))
                     .set(QStringLiteral("claudeFolders"), QStringList {rig.workFolder()}));
        rig.store = std::make_unique<Store>(rig.env);
        QCOMPARE(rig.accounts.size(), std::size_t(2));
        FakeAccount *own = rig.accounts.at(rig.defaultFolder());
        FakeAccount *work = rig.accounts.at(rig.workFolder());
        QTRY_COMPARE(own->checks, 1);
        QTRY_COMPARE(work->checks, 1);
        // The fetch is awaited only after the check is answered with true; answering in another
        // order would leave nothing to answer.
        own->answerCheck(true);
        work->answerCheck(true);
        QTRY_COMPARE(own->fetches, 1);
        QTRY_COMPARE(work->fetches, 1);
        // Three hours ahead on the mock clock. The second round reuses this time after 600
        // seconds, when the window still has 2 hours 50 minutes to run.
        const QDateTime reset = rig.clock.now().addSecs(3 * 3600);
        own->answerFetch(success({window("five_hour", 42, reset)}, rig.clock.now()));
        work->answerFetch(
            failure(QStringLiteral("Usage request failed (HTTP 503)."), false, rig.clock.now()));
        QTRY_VERIFY(rig.store->snapshot().usage.has_value());
        // The list is tested for being empty first, since at(0) needs an entry.
        QTRY_VERIFY(!rig.store->otherAccountsUsage().isEmpty()
            && rig.store->otherAccountsUsage().at(0).report.has_value());
        QCOMPARE(rig.store->snapshot().usage->windows.at(0).percent, 42.0);
        QVERIFY(!rig.store->snapshot().usage->error);
        const Store::OtherUsage failed = rig.store->otherAccountsUsage().at(0);
        QCOMPARE(failed.folder.label, QStringLiteral("work"));
        QCOMPARE(failed.report->error,
            std::optional(QStringLiteral("Usage request failed (HTTP 503).")));

        // Its next fetch succeeds: its windows, and its samples in the history apart.
        rig.clock.advance(600);
        // The default account's fetch gets no new answer in this round, so its one sample of 42
        // must still stand below.
        rig.store->refreshUsage();
        // After a failure the sign-in is looked at again first.
        QTRY_COMPARE(work->checks, 2);
        work->answerCheck(true);
        QTRY_COMPARE(work->fetches, 2);
        work->answerFetch(success({window("five_hour", 77, reset)}, rig.clock.now()));
        // A report is already there from the failed fetch, so its mere presence would prove
        // nothing; windows show that the new answer has arrived.
        QTRY_VERIFY(!rig.store->otherAccountsUsage().at(0).report->windows.isEmpty());
        const Store::OtherUsage shown = rig.store->otherAccountsUsage().at(0);
        QCOMPARE(shown.report->windows.at(0).percent, 77.0);
        QCOMPARE(shown.outlook.size(), 1);
        // One sample after two fetches: the failed one added none.
        QCOMPARE(shown.outlook.at(0).samples.size(), 1);
        QCOMPARE(shown.outlook.at(0).samples.at(0).percent, 77.0);
        QCOMPARE(rig.store->usageOutlook().at(0).samples.size(), 1);
        QCOMPARE(rig.store->usageOutlook().at(0).samples.at(0).percent, 42.0);

        const QJsonObject history
            = QJsonDocument::fromJson(*rig.store->usageHistoryJson()).object();
        // The top-level windows belong to the default account; the other is listed only under
        // accounts.
        QCOMPARE(history.value(QLatin1String("windows")).toArray().size(), 1);
        const QJsonArray others = history.value(QLatin1String("accounts")).toArray();
        QCOMPARE(others.size(), 1);
        QCOMPARE(others.at(0).toObject().value(QLatin1String("label")).toString(),
            QStringLiteral("work"));
        QCOMPARE(others.at(0)
                     .toObject()
                     .value(QLatin1String("windows"))
                     .toArray()
                     .at(0)
                     .toObject()
                     .value(QLatin1String("percent"))
                     .toDouble(),
            77.0);
    }

    // A claude of this user started with CLAUDE_CONFIG_DIR brings its account along: found,
    // and its session listed, within one refresh.
    void runningClaudeBringsItsAccount()
    {
        Rig rig;
        // Lets the store look at the computer's real processes; it has to be set before the store
        // copies or uses env.
        rig.env.procRoot = QStringLiteral("/proc");
        QTemporaryDir bin;
        const QString claude = bin.filePath(QStringLiteral("claude"));
        // A copy of sleep under the name claude gives a harmless long-running process that looks
        // like a claude.
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), claude));
        QVERIFY(QFile::setPermissions(claude, QFile::ReadOwner | QFile::ExeOwner));
        // Made before the process starts, so the account can only be found by the later refresh.
        rig.store = std::make_unique<Store>(rig.env);

        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("CLAUDE_CONFIG_DIR"), rig.workFolder());
        process.setProcessEnvironment(environment);
        process.start(claude, {QStringLiteral("300")});
        QVERIFY(process.waitForStarted());
        // Ends the process even when a check below returns early. It is set up only after the
        // start is confirmed, because the process id is 0 before that and kill with 0 signals the
        // whole process group.
        const auto end = qScopeGuard([&process] {
            ::kill(pid_t(process.processId()), SIGTERM);
            process.waitForFinished();
        });
        // The record names the process just started, so it can be written only now that the id is
        // known.
        QVERIFY(rig.home.write(kWork + QStringLiteral("/sessions/9.json"),
            compact(liveRecord(process.processId(), QStringLiteral("in-work"),
                {{QStringLiteral("status"), QStringLiteral("busy")}}))));

        rig.store->refreshSessions();
        QStringList folders;
        for (const ClaudeFolder &folder : rig.store->claudeAccounts())
            folders.append(folder.path);
        QVERIFY2(folders.contains(rig.workFolder()), qPrintable(folders.join(u' ')));
        const QList<SessionInfo> &rows = rig.store->snapshot().sessions;
        const auto row = std::find_if(rows.cbegin(), rows.cend(),
            [](const SessionInfo &r) { return r.id == QLatin1String("in-work"); });
        QVERIFY(row != rows.cend());
        QCOMPARE(row->account, rig.workFolder());
        QCOMPARE(row->state, SessionState::running);
    }
};

// Provides a QCoreApplication without a GUI, which the process id lookup and the waiting checks
// use. The moc include must follow, as the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestAccounts)
#include "tst_accounts.moc"
