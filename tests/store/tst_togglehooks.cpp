/*
 * Checks that the store puts its hooks into .claude/settings.json and takes them out again, and
 * how errors on the way show up in hookError(). Each test prepares the settings file, starts a
 * Store and compares both the store's flags and the file's content. What the user already had in
 * the file must survive, and the installed command must carry the port the store's server really
 * uses.
 */
#include "testhome.h"

#include "claude/claudecode.h"
#include "claude/claudepaths.h"
#include "hooks/hookinstaller.h"
#include "store/store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString kSettings = QStringLiteral(".claude/settings.json");

} // namespace

class TestToggleHooks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void installThenRemove()
    {
        TestHome home;
        // The model key stands for the user's own settings, which have to outlast both toggles.
        QVERIFY(home.write(kSettings, R"({"model": "x"})"));
        Store store(home.environment());
        QVERIFY(!store.hooksInstalled());

        QSignalSpy errors(&store, &Store::hookErrorChanged);
        store.toggleHooks();
        QVERIFY(store.hooksInstalled());
        QVERIFY(store.snapshot().hooksInstalled);
        QVERIFY(!store.hookError());
        // No error before, none after.
        QCOMPARE(errors.count(), 0);
        // The hooks post to the port this very server listens on.
        QVERIFY(
            home.read(kSettings).contains(ClaudeCode::hookCommand(store.serverPort()).toUtf8()));

        store.toggleHooks();
        QVERIFY(!store.hooksInstalled());
        QVERIFY(!store.snapshot().hooksInstalled);
        // Compared as parsed objects, so layout may differ, but no empty hooks key may be left
        // behind.
        QCOMPARE(QJsonDocument::fromJson(home.read(kSettings)).object(),
            (QJsonObject {{QStringLiteral("model"), QStringLiteral("x")}}));
    }

    void failureShowsASentenceAndTheNextSuccessClearsIt()
    {
        TestHome home;
        // Valid JSON, but an array where settings need an object: the store must refuse it and
        // leave the file as it is.
        QVERIFY(home.write(kSettings, "[]"));
        Store store(home.environment());
        store.toggleHooks();
        QVERIFY(store.hookError());
        QVERIFY2(store.hookError()->contains(home.path() + QLatin1Char('/') + kSettings),
            qPrintable(*store.hookError()));
        QVERIFY(!store.hooksInstalled());
        QCOMPARE(home.read(kSettings), QByteArray("[]"));

        QVERIFY(home.write(kSettings, "{}"));
        store.toggleHooks();
        QVERIFY(!store.hookError());
        QVERIFY(store.hooksInstalled());
    }

    void successClearsALoginItemError()
    {
        TestHome home;
        // A file in the folder's place makes the login item fail. Its message lands in the same
        // hookError() that toggleHooks() uses, so a later success there clears it too.
        QVERIFY(home.write(QStringLiteral(".config/autostart"), "a file where the folder belongs"));
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral(".claude")));
        Store store(home.environment());
        store.setLaunchAtLogin(true);
        QVERIFY(store.hookError());
        store.toggleHooks();
        QVERIFY(!store.hookError());
    }

    // Another user's Tolvane took the port the hooks were installed for: they follow this
    // copy's port at start, keeping the user's own hooks; hooks nobody installed stay away.
    void installedHooksFollowThePort()
    {
        TestHome home;
        const QByteArray userStop
            = R"({"hooks": {"Stop": [{"hooks": [{"type": "command", "command": "say done"}]}]}})";
        QVERIFY(home.write(kSettings, userStop));
        // install() returns an error or nothing, so the negation means success.
        QVERIFY(!HookInstaller(ClaudePaths(home.dirs()), 47823).install());
        {
            // Constructing the store is enough to move the hooks; toggleHooks() isn't called.
            Store store(home.environment());
            const QByteArray now = home.read(kSettings);
            QVERIFY(now.contains(ClaudeCode::hookCommand(store.serverPort()).toUtf8()));
            // This holds only if the store's server listens on a port other than 47823.
            QVERIFY(!now.contains("127.0.0.1:47823/"));
            QVERIFY(now.contains("say done"));
            QVERIFY(store.hooksInstalled());
            QVERIFY(!store.hookError());
        }

        // The second half starts from a file without installed hooks, where the start must not
        // change a byte.
        QVERIFY(home.write(kSettings, userStop));
        Store store(home.environment());
        QCOMPARE(home.read(kSettings), userStop);
    }
};

QTEST_GUILESS_MAIN(TestToggleHooks)
#include "tst_togglehooks.moc"
