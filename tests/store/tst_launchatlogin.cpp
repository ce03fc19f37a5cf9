#include "testhome.h"

#include "platform/loginitem.h"
#include "store/store.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString kEntry = QStringLiteral(".config/autostart/tolvane.desktop");

QString execLine(const QByteArray &entry)
{
    for (const QByteArray &line : entry.split('\n')) {
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5));
    }
    return {};
}

} // namespace

class TestLaunchAtLogin : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void registerWritesAnEntryThatRunsThisExecutable()
    {
        TestHome home;
        Store store(home.environment());
        QVERIFY(!store.launchAtLogin());
        QSignalSpy spy(&store, &Store::launchAtLoginChanged);

        store.setLaunchAtLogin(true);
        QVERIFY(store.launchAtLogin());
        QCOMPARE(spy.count(), 1);
        const QByteArray entry = home.read(kEntry);
        QVERIFY(entry.startsWith("[Desktop Entry]\n"));
        QCOMPARE(execLine(entry), QStringLiteral("/usr/bin/tolvane-test"));
        QVERIFY(entry.contains("Type=Application\n"));
        QVERIFY(!store.hookError());

        // A new start reads the state back from the file.
        Store again(home.environment());
        QVERIFY(again.launchAtLogin());

        again.setLaunchAtLogin(false);
        QVERIFY(!again.launchAtLogin());
        QVERIFY(!QFileInfo::exists(home.path() + QLatin1Char('/') + kEntry));
        // Turning off what is already off is not an error.
        again.setLaunchAtLogin(false);
        QVERIFY(!again.hookError());
    }

    void unwritableAutostartFolderGivesAClearError()
    {
        TestHome home;
        // Root ignores permission bits, so a file stands where the folder belongs.
        QVERIFY(home.write(QStringLiteral(".config/autostart"), "not a folder"));
        Store store(home.environment());
        QSignalSpy spy(&store, &Store::launchAtLoginChanged);
        store.setLaunchAtLogin(true);
        QVERIFY(!store.launchAtLogin());
        QCOMPARE(spy.count(), 1);
        QVERIFY(store.hookError());
        QVERIFY2(store.hookError()->contains(home.path() + QLatin1Char('/') + kEntry),
            qPrintable(*store.hookError()));
        QVERIFY2(store.hookError()->contains(QStringLiteral("not a folder")),
            qPrintable(*store.hookError()));

        // A later success does not clear the earlier failure's text.
        QFile::remove(home.path() + QStringLiteral("/.config/autostart"));
        store.setLaunchAtLogin(true);
        QVERIFY(store.launchAtLogin());
        QVERIFY(store.hookError());
    }

    void unremovableEntryKeepsTheCheckboxOn()
    {
        TestHome home;
        Store store(home.environment());
        store.setLaunchAtLogin(true);
        // A folder in place of the entry cannot be removed as a file.
        QVERIFY(QFile::remove(home.path() + QLatin1Char('/') + kEntry));
        QVERIFY(QDir(home.path()).mkpath(kEntry + QStringLiteral("/inside")));
        store.setLaunchAtLogin(false);
        QVERIFY(store.hookError());
        QVERIFY(store.hookError()->contains(kEntry));
        QVERIFY(!store.launchAtLogin()); // a folder is no entry of ours
    }

    void enabledOnlyForOurVisibleEntry_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("ours") << QByteArray("[Desktop Entry]\nExec=/usr/bin/tolvane-test\n")
                              << true;
        QTest::newRow("hidden") << QByteArray(
            "[Desktop Entry]\nExec=/usr/bin/tolvane-test\nHidden=true\n")
                                << false;
        QTest::newRow("another program")
            << QByteArray("[Desktop Entry]\nExec=/opt/other/tolvane\n") << false;
        QTest::newRow("Exec in another group") << QByteArray(
            "[Desktop Entry]\nName=x\n[Desktop Action a]\nExec=/usr/bin/tolvane-test\n")
                                               << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void enabledOnlyForOurVisibleEntry()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, enabled);
        TestHome home;
        QVERIFY(home.write(kEntry, entry));
        LoginItem item(home.dirs().configHome, QStringLiteral("/usr/bin/tolvane-test"));
        QCOMPARE(item.isEnabled(), enabled);
    }

    void pathsWithSpacesAreQuoted()
    {
        TestHome home;
        const QString exe = QStringLiteral("/opt/My Apps/100%/tol\"vane");
        LoginItem item(home.dirs().configHome, exe);
        QVERIFY(!item.registerItem());
        QCOMPARE(
            execLine(home.read(kEntry)), QStringLiteral("\"/opt/My Apps/100%%/tol\\\\\"vane\""));
        QVERIFY(item.isEnabled());
    }
};

QTEST_GUILESS_MAIN(TestLaunchAtLogin)
#include "tst_launchatlogin.moc"
