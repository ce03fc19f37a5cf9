#include "testhome.h"

#include "platform/loginitem.h"
#include "store/store.h"

#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

namespace {

const QString kEntry = QStringLiteral(".config/autostart/tolvane.desktop");

QString valueOf(const QByteArray &entry, const QByteArray &key)
{
    for (const QByteArray &line : entry.split('\n')) {
        if (line.startsWith(key + '='))
            return QString::fromUtf8(line.mid(key.size() + 1));
    }
    return {};
}

QString execLine(const QByteArray &entry)
{
    return valueOf(entry, "Exec");
}

// An executable file at path (a script is enough: the entry is only resolved, never run).
bool makeExecutable(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("#!/bin/sh\n");
    file.close();
    return file.setPermissions(file.permissions() | QFile::ExeOwner);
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
        // Off it was, off it stays: nothing to tell.
        QCOMPARE(spy.count(), 0);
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

    // The installed copy writes its bare name, so a package upgrade (a new file at the same
    // place) or a reinstall keeps the entry right; other copies write their absolute path.
    void installedCopyWritesItsNameAndSurvivesAnUpgrade()
    {
        TestHome home;
        const QString bin = home.path() + QStringLiteral("/usr/bin");
        const QString installed = bin + QStringLiteral("/tolvane");
        QVERIFY(makeExecutable(installed));
        const LoginItem item(home.dirs().configHome, installed, bin);
        QVERIFY(!item.registerItem());
        QCOMPARE(execLine(home.read(kEntry)), QStringLiteral("tolvane"));
        QCOMPARE(valueOf(home.read(kEntry), "TryExec"), QStringLiteral("tolvane"));
        QVERIFY(item.isEnabled());

        // dpkg puts the new file beside the old and renames it over.
        QVERIFY(makeExecutable(installed + QStringLiteral(".dpkg-new")));
        QVERIFY(::rename(qPrintable(installed + QStringLiteral(".dpkg-new")), qPrintable(installed))
            == 0);
        QVERIFY(LoginItem(home.dirs().configHome, installed, bin).isEnabled());

        // The same file reached by another PATH entry is still the installed copy.
        const QString elsewhere = home.path() + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QFile::link(installed, elsewhere + QStringLiteral("/tolvane")));
        QVERIFY(LoginItem(home.dirs().configHome, installed, elsewhere).isEnabled());

        const QString build = home.path() + QStringLiteral("/src/build/tolvane");
        QVERIFY(makeExecutable(build));
        const LoginItem fromBuild(home.dirs().configHome, build, bin);
        QVERIFY(!fromBuild.isEnabled());
        QVERIFY(!fromBuild.registerItem());
        QCOMPARE(execLine(home.read(kEntry)), build);
        QCOMPARE(valueOf(home.read(kEntry), "TryExec"), build);
    }

    // What a start does with an entry that runs another copy.
    void repairPointsStaleEntriesAtThisCopy_data()
    {
        QTest::addColumn<QString>("entryProgram"); // in the entry's Exec, relative to the home
        QTest::addColumn<bool>("entryHidden");
        QTest::addColumn<bool>("selfInstalled");
        QTest::addColumn<bool>("rewritten");
        // A build-tree run left it; the installed copy takes it over.
        QTest::newRow("build tree entry, installed copy")
            << QStringLiteral("src/build/tolvane") << false << true << true;
        // The copy it named was removed or moved; whichever copy starts takes it over.
        QTest::newRow("missing program, build copy")
            << QStringLiteral("gone/tolvane") << false << false << true;
        QTest::newRow("missing program, installed copy")
            << QStringLiteral("gone/tolvane") << false << true << true;
        // A build tree never takes over a working entry.
        QTest::newRow("installed entry, build copy")
            << QStringLiteral("usr/bin/tolvane") << false << false << false;
        QTest::newRow("other working copy, build copy")
            << QStringLiteral("src/other/tolvane") << false << false << false;
        // The user turned it off in the desktop's settings.
        QTest::newRow("hidden stale entry")
            << QStringLiteral("gone/tolvane") << true << true << false;
    }

    void repairPointsStaleEntriesAtThisCopy()
    {
        QFETCH(QString, entryProgram);
        QFETCH(bool, entryHidden);
        QFETCH(bool, selfInstalled);
        QFETCH(bool, rewritten);
        TestHome home;
        const QString bin = home.path() + QStringLiteral("/usr/bin");
        QVERIFY(makeExecutable(bin + QStringLiteral("/tolvane")));
        QVERIFY(makeExecutable(home.path() + QStringLiteral("/src/build/tolvane")));
        QVERIFY(makeExecutable(home.path() + QStringLiteral("/src/other/tolvane")));
        const QString self = selfInstalled ? bin + QStringLiteral("/tolvane")
                                           : home.path() + QStringLiteral("/src/build/tolvane");
        const QString program = home.path() + QLatin1Char('/') + entryProgram;
        const QByteArray entry = "[Desktop Entry]\nType=Application\nExec=" + program.toUtf8()
            + " --flag\n" + (entryHidden ? "Hidden=true\n" : "");
        QVERIFY(home.write(kEntry, entry));

        const LoginItem item(home.dirs().configHome, self, bin);
        QCOMPARE(item.repair(), rewritten);
        QCOMPARE(item.isEnabled(), rewritten);
        if (rewritten)
            QCOMPARE(execLine(home.read(kEntry)), selfInstalled ? QStringLiteral("tolvane") : self);
        else
            QCOMPARE(home.read(kEntry), entry);
        QVERIFY(!item.repair()); // settled
    }

    void startRepairsTheEntryAndShowsItOn()
    {
        TestHome home;
        const QString self = home.path() + QStringLiteral("/opt/tolvane/bin/tolvane");
        QVERIFY(makeExecutable(self));
        QVERIFY(home.write(kEntry, "[Desktop Entry]\nExec=/nonexistent/build/tolvane\n"));
        StoreEnvironment environment = home.environment();
        environment.executablePath = self;
        environment.searchPath = QString();
        Store store(environment);
        QVERIFY(store.launchAtLogin());
        QCOMPARE(execLine(home.read(kEntry)), self);
        // No entry, nothing written.
        QVERIFY(QFile::remove(home.path() + QLatin1Char('/') + kEntry));
        Store again(environment);
        QVERIFY(!again.launchAtLogin());
        QVERIFY(!QFileInfo::exists(home.path() + QLatin1Char('/') + kEntry));
    }

    // Paths a Linux file system allows: the entry must stay one valid line that runs them.
    void awkwardPathsRoundTripAndValidate_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("spaces") << QStringLiteral("My Apps/bin/tolvane");
        QTest::newRow("percent and quotes") << QStringLiteral("100%/tol\"va'ne");
        QTest::newRow("backslash and dollar") << QStringLiteral("a\\b/$HOME`x`/tolvane");
        QTest::newRow("newline") << QStringLiteral("two\nlines/tolvane");
        QTest::newRow("non-ASCII") << QStringLiteral("Programme/tölvane é");
    }

    void awkwardPathsRoundTripAndValidate()
    {
        QFETCH(QString, name);
        TestHome home;
        const QString exe = home.path() + QLatin1Char('/') + name;
        QVERIFY(makeExecutable(exe));
        const LoginItem item(home.dirs().configHome, exe, QString());
        QVERIFY(!item.registerItem());
        const QByteArray entry = home.read(kEntry);
        QCOMPARE(entry.count('\n'), 9); // nothing broke a line
        QVERIFY(item.isEnabled());
        QVERIFY(!item.repair());

        const QString validate
            = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        if (validate.isEmpty())
            QSKIP("desktop-file-validate is not installed");
        QProcess check;
        check.start(validate, {home.path() + QLatin1Char('/') + kEntry});
        QVERIFY(check.waitForFinished());
        QVERIFY2(check.exitCode() == 0 && check.readAllStandardOutput().isEmpty(),
            check.readAllStandardOutput().constData());
    }
};

QTEST_GUILESS_MAIN(TestLaunchAtLogin)
#include "tst_launchatlogin.moc"
