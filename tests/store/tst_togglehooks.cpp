#include "testhome.h"

#include "claude/claudecode.h"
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
        QVERIFY(home.write(kSettings, R"({"model": "x"})"));
        Store store(home.environment());
        QVERIFY(!store.hooksInstalled());

        QSignalSpy errors(&store, &Store::hookErrorChanged);
        store.toggleHooks();
        QVERIFY(store.hooksInstalled());
        QVERIFY(store.snapshot().hooksInstalled);
        QVERIFY(!store.hookError());
        QCOMPARE(errors.count(), 1);
        // The hooks post to the port this very server listens on.
        QVERIFY(
            home.read(kSettings).contains(ClaudeCode::hookCommand(store.serverPort()).toUtf8()));

        store.toggleHooks();
        QVERIFY(!store.hooksInstalled());
        QVERIFY(!store.snapshot().hooksInstalled);
        QCOMPARE(QJsonDocument::fromJson(home.read(kSettings)).object(),
            (QJsonObject {{QStringLiteral("model"), QStringLiteral("x")}}));
    }

    void failureShowsASentenceAndTheNextSuccessClearsIt()
    {
        TestHome home;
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
        QVERIFY(home.write(QStringLiteral(".config/autostart"), "a file where the folder belongs"));
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral(".claude")));
        Store store(home.environment());
        store.setLaunchAtLogin(true);
        QVERIFY(store.hookError());
        store.toggleHooks();
        QVERIFY(!store.hookError());
    }
};

QTEST_GUILESS_MAIN(TestToggleHooks)
#include "tst_togglehooks.moc"
