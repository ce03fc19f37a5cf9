#include "scratchmounts.h"
#include "testhome.h"

#include "claude/claudecode.h"
#include "claude/claudepaths.h"
#include "hooks/hookinstaller.h"
#include "platform/preferences.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

namespace {

const QByteArray kUserSettings = "{\n    \"model\": \"opus\",\n    \"theme\": \"dark\"\n}\n";

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// A disk that fills up under Tolvane's writes: the user's files keep every byte, no temporary
// file stays behind and the failure names its cause. Each case has a 64 KiB tmpfs of its own,
// filled until the given number of bytes is left.
class TestFullDisk : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        if (!ScratchMounts::available())
            QSKIP("needs root, in a mount namespace of its own (privatemounts.sh)");
    }

    void writes_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<qint64>("left");
        QTest::addColumn<bool>("fits");
        // Free space on tmpfs comes in 4 KiB pages: a settings edit takes one for the backup and
        // one for the new file, a preferences save one.
        for (const char *operation : {"install", "remove", "preferences"}) {
            const bool preferences = qstrcmp(operation, "preferences") == 0;
            for (const qint64 left : {0, 1, 4096, 8192}) {
                const bool fits = preferences ? left >= 4096 : left >= 8192;
                QTest::addRow("%s, %lld bytes left", operation, left)
                    << QString::fromLatin1(operation) << left << fits;
            }
        }
    }

    void writes()
    {
        QFETCH(QString, operation);
        QFETCH(qint64, left);
        QFETCH(bool, fits);
        TestHome home;
        // Gone before the home, which can then be removed.
        const auto unmount = qScopeGuard(&ScratchMounts::unmountAll);
        const ClaudePaths paths(home.dirs());
        const bool preferences = operation == QLatin1String("preferences");
        const QString folder
            = preferences ? home.path() + QStringLiteral("/.config/tolvane") : paths.claudeDir();
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(!ScratchMounts::mountTmpfs(folder, 64 * 1024));

        const QString target
            = preferences ? folder + QStringLiteral("/tolvane.conf") : paths.settingsFile();
        QByteArray original = kUserSettings;
        if (operation == QLatin1String("remove")) {
            QVERIFY(writeFile(target, kUserSettings));
            QVERIFY(!HookInstaller(paths).install());
            original = readFile(target);
            QVERIFY(QFile::remove(paths.settingsBackup()));
        } else if (preferences) {
            QVERIFY(!Preferences(target).set(QStringLiteral("pairCode"), QStringLiteral("111111")));
            original = readFile(target);
        }
        QVERIFY(writeFile(target, original));
        QVERIFY(!ScratchMounts::fill(folder, left));
        const QStringList before = entries(folder);

        std::optional<QString> error;
        if (operation == QLatin1String("install"))
            error = HookInstaller(paths).install();
        else if (operation == QLatin1String("remove"))
            error = HookInstaller(paths).uninstall();
        else
            error = Preferences(target).set(QStringLiteral("pairCode"), QStringLiteral("222222"));

        QCOMPARE(!error, fits);
        if (fits) {
            const QByteArray now = readFile(target);
            QVERIFY(now != original);
            if (preferences)
                QCOMPARE(Preferences(target).string(QStringLiteral("pairCode")),
                    std::optional(QStringLiteral("222222")));
            else
                QCOMPARE(ClaudeCode::textHasMarker(now), operation == QLatin1String("install"));
            return;
        }
        QCOMPARE(readFile(target), original);
        QVERIFY2(error->contains(QLatin1String("no space left on device")), qPrintable(*error));
        if (!preferences)
            QVERIFY2(error->endsWith(QLatin1String("settings.json was left unchanged.")),
                qPrintable(*error));
        // A backup written before the failed write is the one file that may have come.
        QStringList after = entries(folder);
        after.removeAll(QStringLiteral("settings.json.sablewick-backup"));
        QStringList expected = before;
        expected.removeAll(QStringLiteral("settings.json.sablewick-backup"));
        QCOMPARE(after, expected);
    }

    // The report that started it: --install-hooks with 4 KiB left said it succeeded and left
    // settings.json empty.
    void installHooksOnANearlyFullDisk()
    {
        TestHome home;
        // Gone before the home, which can then be removed.
        const auto unmount = qScopeGuard(&ScratchMounts::unmountAll);
        const ClaudePaths paths(home.dirs());
        QVERIFY(QDir().mkpath(paths.claudeDir()));
        QVERIFY(!ScratchMounts::mountTmpfs(paths.claudeDir(), 64 * 1024));
        QVERIFY(writeFile(paths.settingsFile(), kUserSettings));
        QVERIFY(!ScratchMounts::fill(paths.claudeDir(), 4096));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.remove(QStringLiteral("XDG_CONFIG_HOME"));
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        // The check reads English, whatever language the user running the tests speaks.
        env.remove(QStringLiteral("LANGUAGE"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        QProcess tolvane;
        tolvane.setProcessEnvironment(env);
        tolvane.start(QStringLiteral(TOLVANE_EXECUTABLE), {QStringLiteral("--install-hooks")});
        QVERIFY(tolvane.waitForFinished(30000));
        QCOMPARE(tolvane.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(tolvane.readAllStandardOutput()),
            QStringLiteral(
                "Couldn't install the hooks: no space left on device. settings.json was left "
                "unchanged.\n"));
        QCOMPARE(readFile(paths.settingsFile()), kUserSettings);
    }
};

QTEST_GUILESS_MAIN(TestFullDisk)
#include "tst_fulldisk.moc"
