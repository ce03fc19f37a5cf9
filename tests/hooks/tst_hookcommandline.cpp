/*
 * Starts the built program as a separate process, in the environment of a user without a display,
 * and checks what its hook flags print, how they exit and what they leave on disk. Each test sets
 * up a home folder and goes through one shared helper, which gathers the exit code and both output
 * streams. The settings file and its backup are looked at after the process has ended.
 */
#include "claude/claudecode.h"
#include "claude/claudepaths.h"
#include "testhome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kSettings = QStringLiteral(".claude/settings.json");
const QString kBackup = QStringLiteral(".claude/settings.json.sablewick-backup");

struct Run
{
    // Stays at -1 when the program doesn't start, crashes or runs past the time limit, so a check
    // for 0 or 1 fails.
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs `program` with `arguments` as a user whose home is `home`, with no display to be found.
Run run(const QString &program, const QStringList &arguments, const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    // Set outright, so that values inherited from the person running the tests can't lead the
    // program out of this home.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    for (const char *name :
        {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR", "LANGUAGE"})
        env.remove(QLatin1StringView(name));
    // The checks read English, whatever language the user running the tests speaks.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    Run result;
    // waitForFinished is also false when the program couldn't be started. After a minute the
    // function gives up with an empty result, and the QProcess destructor kills what still runs.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

Run tolvane(const QString &flag, const TestHome &home)
{
    return run(QStringLiteral(TOLVANE_EXECUTABLE), {flag}, home.path());
}

} // namespace

class TestHookCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void installThenRemove();
    void failuresExitWithOne_data();
    void failuresExitWithOne();
    void helpListsTheFlags();
    void unreadableFileIsNotOverwritten();
};

// Three runs on one home: install, remove, and remove again with nothing left to take out. The
// last one counts as a success too, with a sentence of its own.
void TestHookCommandLine::installThenRemove()
{
    TestHome home;
    QVERIFY(home.write(kSettings, "{\"model\": \"x\"}"));
    const QString file = ClaudePaths(home.dirs()).settingsFile();

    Run result = tolvane(QStringLiteral("--install-hooks"), home);
    QCOMPARE(result.err, QString());
    QCOMPARE(result.out, QStringLiteral("Installed the Tolvane status hooks in %1.\n").arg(file));
    QCOMPARE(result.exitCode, 0);
    QVERIFY(ClaudeCode::settingsHaveHooks(file));
    QCOMPARE(home.read(kBackup), QByteArray("{\"model\": \"x\"}"));

    result = tolvane(QStringLiteral("--remove-hooks"), home);
    QCOMPARE(result.err, QString());
    QCOMPARE(result.out, QStringLiteral("Removed the Tolvane status hooks from %1.\n").arg(file));
    QCOMPARE(result.exitCode, 0);
    // Compared as parsed objects, because the layout needn't match the original after two
    // rewrites.
    QCOMPARE(QJsonDocument::fromJson(home.read(kSettings)).object(),
        (QJsonObject {{QStringLiteral("model"), QStringLiteral("x")}}));

    // Kept as bytes, so that a rewrite with the same meaning but other spacing would show.
    const QByteArray removed = home.read(kSettings);
    result = tolvane(QStringLiteral("--remove-hooks"), home);
    QCOMPARE(result.out,
        QStringLiteral("There are no Tolvane status hooks in %1, so nothing needed removing.\n")
            .arg(file));
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(home.read(kSettings), removed);
}

void TestHookCommandLine::failuresExitWithOne_data()
{
    QTest::addColumn<QString>("flag");
    QTest::addColumn<bool>("makeFolder");
    QTest::addColumn<QString>("sentence");

    // The bad text is {"a": 1 "b": 2}. The quote that opens b is the ninth character, and the
    // reported column is the one after it, 10.
    const QString notJson = QStringLiteral(
        "%1 is not valid JSON (unterminated object at line 1, column 10), so Tolvane left it "
        "unchanged.\n");
    QTest::newRow("install into invalid JSON")
        << QStringLiteral("--install-hooks") << true << notJson;
    QTest::newRow("remove from invalid JSON")
        << QStringLiteral("--remove-hooks") << true << notJson;
    QTest::newRow("install without ~/.claude")
        << QStringLiteral("--install-hooks") << false
        << QStringLiteral("Cannot write %1: the folder %2 does not exist.\n");
}

void TestHookCommandLine::failuresExitWithOne()
{
    QFETCH(QString, flag);
    QFETCH(bool, makeFolder);
    QFETCH(QString, sentence);
    TestHome home;
    const ClaudePaths paths(home.dirs());
    const QByteArray content = "{\"a\": 1 \"b\": 2}";
    if (makeFolder)
        QVERIFY(home.write(kSettings, content));

    const Run result = tolvane(flag, home);

    // Failures are told on standard output as well; a script tells them from a success by the exit
    // code.
    QCOMPARE(result.err, QString());
    // Both paths go in at once, so a percent sign in the first can't be taken for the place of the
    // second.
    QCOMPARE(result.out, sentence.arg(paths.settingsFile(), paths.claudeDir()));
    QCOMPARE(result.exitCode, 1);
    if (makeFolder)
        QCOMPARE(home.read(kSettings), content);
    else
        QVERIFY(!QFileInfo::exists(paths.claudeDir()));
    // A refused run has to stop before it makes a backup.
    QVERIFY(!QFileInfo::exists(paths.settingsBackup()));
}

// The helper removes the display variables, so this also shows that the help text needs no
// display. Looking for just the flag names leaves the wording free to change.
void TestHookCommandLine::helpListsTheFlags()
{
    TestHome home;
    const Run result = tolvane(QStringLiteral("--help"), home);
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.out.contains(QStringLiteral("--install-hooks")));
    QVERIFY(result.out.contains(QStringLiteral("--remove-hooks")));
}

// A file that exists but cannot be read must not be taken for an empty one and overwritten with
// nothing but the hooks. Root reads every file, so as root the run drops to nobody.
void TestHookCommandLine::unreadableFileIsNotOverwritten()
{
    TestHome home;
    const ClaudePaths paths(home.dirs());
    const QByteArray content = "{\"model\": \"x\"}";
    QVERIFY(home.write(kSettings, content));
    const QByteArray claudeDir = QFile::encodeName(paths.claudeDir());
    const QByteArray file = QFile::encodeName(paths.settingsFile());

    QString program = QStringLiteral(TOLVANE_EXECUTABLE);
    QStringList prefix;
    if (::geteuid() == 0) {
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            QSKIP("setpriv is needed to run as another user");
        // A copy in the home, so the build folder's permissions do not matter.
        const QString copy = home.path() + QStringLiteral("/tolvane");
        QVERIFY(QFile::copy(program, copy));
        QCOMPARE(::chmod(QFile::encodeName(copy).constData(), 0755), 0);
        // The other user has to pass through the home folder to reach the copy and the settings.
        QCOMPARE(::chmod(QFile::encodeName(home.path()).constData(), 0755), 0);
        const uid_t nobody = 65534;
        // With nobody as the owner, the owner bits set below decide what the program may do.
        QCOMPARE(::chown(claudeDir.constData(), nobody, nobody), 0);
        QCOMPARE(::chown(file.constData(), nobody, nobody), 0);
        // setpriv runs what follows its own options, so the copy stands last and the loop below
        // appends the flag to it.
        prefix = {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
            QStringLiteral("--clear-groups"), copy};
        program = setpriv;
    }
    // Writable but not readable, in a writable folder: a write would succeed.
    QCOMPARE(::chmod(file.constData(), 0200), 0);

    for (const QString &flag :
        {QStringLiteral("--install-hooks"), QStringLiteral("--remove-hooks")}) {
        const Run result = run(program, prefix + QStringList {flag}, home.path());
        QCOMPARE(result.out,
            QStringLiteral("Cannot read %1 (Permission denied), so Tolvane left it unchanged.\n")
                .arg(paths.settingsFile()));
        QCOMPARE(result.exitCode, 1);
    }

    // Reading is allowed again, so that a run without root can compare the content.
    QCOMPARE(::chmod(file.constData(), 0600), 0);
    QCOMPARE(home.read(kSettings), content);
    QVERIFY(!QFileInfo::exists(paths.settingsBackup()));
}

QTEST_GUILESS_MAIN(TestHookCommandLine)
#include "tst_hookcommandline.moc"
