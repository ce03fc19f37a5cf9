/*
 * Checks HookInstaller and ClaudeCode::settingsHaveHooks against real files in a test home folder.
 * The usual path is to put a settings file in place, run install or uninstall, then compare the
 * returned sentence, the rewritten file, its backup and whatever else lies in the .claude folder.
 * The helpers at the top build the JSON that the installer is expected to write, keep or remove,
 * so rows and checks speak of the same hooks. A command hook counts as the installer's own when it
 * holds the text sablewick-hook, whatever port it names. Each test builds its own TestHome, so
 * none depends on the order they run in.
 */
#include "claude/claudecode.h"
#include "claude/claudepaths.h"
#include "hooks/hookinstaller.h"
#include "testhome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Both paths are relative to the test home. The backup lies beside the settings file, so
// claudeFolderEntries shows whether one was made.
const QString kSettings = QStringLiteral(".claude/settings.json");
const QString kBackup = QStringLiteral(".claude/settings.json.sablewick-backup");

// Written out here rather than taken from the code, so a change to the command shows.
const QString kCommand
    = QStringLiteral("curl -s -m 1 -X POST -H 'Content-Type: application/json' --data-binary @- "
                     "'http://127.0.0.1:47823/hook?sablewick-hook' >/dev/null 2>&1 || true");

// Stands for the empty optional that install and uninstall return on success, so one QCOMPARE can
// check either result.
const QString kOk = QStringLiteral("(done)");

// A sentence to compare, so that a failing check prints the installer's message.
QString outcome(const std::optional<QString> &error)
{
    return error.value_or(kOk);
}

// A command hook without a timeout, as a user might write it. It becomes one of the installer's
// own only if the command passed in holds the marker, as in olderOwnHook.
QJsonObject userHook(const QString &command)
{
    return QJsonObject {
        {QStringLiteral("type"), QStringLiteral("command")}, {QStringLiteral("command"), command}};
}

// The hook expected under the events that run a command. With -m 1 curl gives up after one second,
// inside the timeout of 5, and the closing "|| true" makes the command succeed even when nothing
// listens on the port.
QJsonObject ourHook()
{
    return QJsonObject {{QStringLiteral("type"), QStringLiteral("command")},
        {QStringLiteral("command"), kCommand}, {QStringLiteral("timeout"), 5}};
}

// What an older build on another port left behind: still ours by the marker.
QJsonObject olderOwnHook()
{
    return userHook(QStringLiteral("curl -s 'http://127.0.0.1:9999/hook?sablewick-hook'"));
}

// Tolvane's PermissionRequest entry: an http hook Claude Code waits on.
QJsonObject ourPermissionEntry(quint16 port = ClaudeCode::defaultPort)
{
    // The URL and timeout come from ClaudeCode, so a change there moves this expected value along
    // with the installer. The comparison with installed.json is what would show such a change.
    return QJsonObject {{QStringLiteral("matcher"), QStringLiteral("*")},
        {QStringLiteral("hooks"),
            QJsonArray {QJsonObject {{QStringLiteral("type"), QStringLiteral("http")},
                {QStringLiteral("url"), ClaudeCode::permissionUrl(port)},
                {QStringLiteral("timeout"), ClaudeCode::permissionTimeout}}}}};
}

// One hooks entry holding just our command hook. The matcher is wanted for PreToolUse and
// PostToolUse only; the other command events are compared without that key.
QJsonObject ourEntry(bool withMatcher)
{
    QJsonObject entry {{QStringLiteral("hooks"), QJsonArray {ourHook()}}};
    if (withMatcher)
        entry.insert(QStringLiteral("matcher"), QStringLiteral("*"));
    return entry;
}

// An entry with no matcher around any list, which lets rows build odd ones such as {"hooks": [7]}
// or {"hooks": []}.
QJsonObject entryOf(const QJsonArray &hooks)
{
    return QJsonObject {{QStringLiteral("hooks"), hooks}};
}

// Everything goes on one line, unlike the installer's indented output, so a file that was
// rewritten by mistake no longer equals what the test put there.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject parsed(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Invalid JSON and a top level that is not an object both give an empty object. A check that
    // reads a key from the result then fails, instead of the helper reporting the error.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    return document.object();
}

int modeOf(const QString &path)
{
    // The word struct is needed because stat is also the name of the function called below.
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // The mask drops the file type bits and keeps the permission bits: 0100640 for a regular file
    // becomes 0640. The -1 above equals no mode used in the rows, so a missing file fails the
    // comparison.
    return static_cast<int>(info.st_mode & 07777);
}

QStringList claudeFolderEntries(const TestHome &home)
{
    // System is needed to list pipes and links that lead nowhere, and Hidden to list names
    // starting with a dot. Without them a leftover temporary file or a broken link could go
    // unseen.
    return QDir(home.path() + QStringLiteral("/.claude"))
        .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

// Qt Test runs the private slots as tests and calls the slot with the same name plus _data first
// to fill the rows. Rename both together, or QFETCH finds no data.
class TestHookInstaller : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void installKeepsSettingsAndAddsSixEvents();
    void installTwiceEqualsOnce();
    void userHooksSurvive_data();
    void userHooksSurvive();
    void uninstallRemovesEmptyEventsAndHooksKey();
    void uninstallLeavesFileAlone_data();
    void uninstallLeavesFileAlone();
    void emptyOrMissingFileIsEmptyObject();
    void refusesUnparsableFile_data();
    void refusesUnparsableFile();
    void missingClaudeFolderIsNotCreated();
    void symbolicLinkSurvives_data();
    void symbolicLinkSurvives();
    void permissionsKept_data();
    void permissionsKept();
    void refusesWhatCannotBeRead_data();
    void refusesWhatCannotBeRead();
    void installWithUnexpectedShapes_data();
    void installWithUnexpectedShapes();
    void uninstallWithUnexpectedShapes_data();
    void uninstallWithUnexpectedShapes();
    void numbersAndTextKept();
    void installedTest_data();
    void installedTest();
};

// Six events get the curl command; PermissionRequest is a seventh key with an http hook of its
// own, which is why it is compared apart from the loop.
void TestHookInstaller::installKeepsSettingsAndAddsSixEvents()
{
    TestHome home;
    const QByteArray original = "{\"model\": \"x\"}";
    QVERIFY(home.write(kSettings, original));
    const ClaudePaths paths(home.dirs());

    QCOMPARE(outcome(HookInstaller(paths).install()), kOk);

    const QByteArray written = home.read(kSettings);
    const QJsonObject settings = parsed(written);
    QCOMPARE(settings.value(QStringLiteral("model")).toString(), QStringLiteral("x"));
    const QJsonObject hooks = settings.value(QStringLiteral("hooks")).toObject();
    // QJsonObject keeps its keys sorted, so the expected list is in alphabetical order. The round
    // brackets keep the commas inside the braces from splitting the macro's arguments.
    QCOMPARE(hooks.keys(),
        QStringList({QStringLiteral("Notification"), QStringLiteral("PermissionRequest"),
            QStringLiteral("PostToolUse"), QStringLiteral("PreToolUse"),
            QStringLiteral("SessionEnd"), QStringLiteral("Stop"),
            QStringLiteral("UserPromptSubmit")}));
    QCOMPARE(hooks.value(QStringLiteral("PermissionRequest")).toArray(),
        QJsonArray {ourPermissionEntry()});
    // ourPermissionEntry reads the same constant, so the comparison above passes for any value.
    // The upper limit has to be checked on its own.
    QVERIFY(ClaudeCode::permissionTimeout <= 600);
    for (auto it = hooks.begin(); it != hooks.end(); ++it) {
        if (it.key() == QStringLiteral("PermissionRequest"))
            continue;
        // Only the two tool events carry a matcher. Comparing the whole array also proves that
        // each event holds exactly one entry.
        const bool withMatcher
            = it.key() == QStringLiteral("PreToolUse") || it.key() == QStringLiteral("PostToolUse");
        QCOMPARE(it.value().toArray(), QJsonArray {ourEntry(withMatcher)});
    }
    // Indexing a QJsonValue that lacks the element gives an undefined value, and toInteger(-1)
    // turns that, or a timeout written as text, into -1. A wrong shape therefore fails here
    // without a crash.
    const QJsonValue timeout = hooks.value(
        QStringLiteral("Stop"))[0][QStringLiteral("hooks")][0][QStringLiteral("timeout")];
    QCOMPARE(timeout.toInteger(-1), 5);

    // Sorted keys, four-space indentation and unescaped slashes, character for character.
    QVERIFY(written.contains("\"command\": \"" + kCommand.toUtf8() + "\""));
    // TEST_DATA_DIR must be defined as a string literal by the build, since it is joined with the
    // file name at compile time. Any change to the installer's output needs the same change in
    // this file.
    QFile golden(QStringLiteral(TEST_DATA_DIR "/installed.json"));
    QVERIFY(golden.open(QIODevice::ReadOnly));
    QCOMPARE(written, golden.readAll());

    // The backup is compared as bytes, so it must be a copy of the old file and not a reformatted
    // one.
    QCOMPARE(home.read(kBackup), original);
    QVERIFY(ClaudeCode::settingsHaveHooks(paths.settingsFile()));
}

void TestHookInstaller::installTwiceEqualsOnce()
{
    TestHome home;
    QVERIFY(home.write(kSettings, "{\"model\": \"x\"}"));
    const HookInstaller installer {ClaudePaths(home.dirs())};

    QCOMPARE(outcome(installer.install()), kOk);
    const QByteArray once = home.read(kSettings);
    QCOMPARE(outcome(installer.install()), kOk);

    QCOMPARE(home.read(kSettings), once);
    // After the first install the backup held {"model": "x"}. The second install backs up again
    // although it changes nothing, so the backup now equals the installed file and the original is
    // no longer in it.
    QCOMPARE(home.read(kBackup), once);
}

// Each row gives one event, the entries it starts with, and what it must hold after install and
// then after uninstall. The user's entries keep their order, and ours comes last.
void TestHookInstaller::userHooksSurvive_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<QJsonArray>("entries");
    QTest::addColumn<QJsonArray>("afterInstall");
    QTest::addColumn<QJsonArray>("afterUninstall");

    const QJsonObject user {{QStringLiteral("matcher"), QStringLiteral("Bash")},
        {QStringLiteral("hooks"), QJsonArray {userHook(QStringLiteral("notify-send done"))}}};
    QTest::newRow("own entry under Stop comes first")
        << QStringLiteral("Stop") << QJsonArray {user} << QJsonArray {user, ourEntry(false)}
        << QJsonArray {user};

    // The user's own answer to permission prompts stays, before ours.
    const QJsonObject userAnswers {{QStringLiteral("matcher"), QStringLiteral("Read")},
        {QStringLiteral("hooks"), QJsonArray {userHook(QStringLiteral("~/bin/allow-reads"))}}};
    QTest::newRow("the user's own PermissionRequest hook")
        << QStringLiteral("PermissionRequest") << QJsonArray {userAnswers}
        << QJsonArray {userAnswers, ourPermissionEntry()} << QJsonArray {userAnswers};

    // One entry holds "logger stop" and an old hook of ours on port 9999. Install takes only the
    // old hook out, leaving the entry with its Bash matcher, and appends a new entry; uninstall
    // then drops that new entry. Removing the whole entry would lose the user's hook.
    QJsonObject shared = user;
    shared.insert(QStringLiteral("hooks"),
        QJsonArray {userHook(QStringLiteral("logger stop")), olderOwnHook()});
    QJsonObject sharedKept = user;
    sharedKept.insert(
        QStringLiteral("hooks"), QJsonArray {userHook(QStringLiteral("logger stop"))});
    QTest::newRow("entry holding a hook of ours keeps only the other")
        << QStringLiteral("PreToolUse") << QJsonArray {shared}
        << QJsonArray {sharedKept, ourEntry(true)} << QJsonArray {sharedKept};

    // The list [ours, user, ours] becomes [user, ours]: both old copies go before one is appended,
    // so repeated installs cannot pile up.
    QTest::newRow("a second copy of ours is replaced, not added to")
        << QStringLiteral("Notification") << QJsonArray {ourEntry(false), user, ourEntry(false)}
        << QJsonArray {user, ourEntry(false)} << QJsonArray {user};

    // Install neither adds to this event nor disturbs it, so the list is the same at all three
    // stages.
    QTest::newRow("event outside the six is not touched")
        << QStringLiteral("SubagentStop") << QJsonArray {user} << QJsonArray {user}
        << QJsonArray {user};
}

void TestHookInstaller::userHooksSurvive()
{
    QFETCH(QString, event);
    QFETCH(QJsonArray, entries);
    QFETCH(QJsonArray, afterInstall);
    QFETCH(QJsonArray, afterUninstall);

    TestHome home;
    const QJsonObject original {{QStringLiteral("model"), QStringLiteral("x")},
        {QStringLiteral("hooks"), QJsonObject {{event, entries}}}};
    QVERIFY(home.write(kSettings, compact(original)));
    const ClaudePaths paths(home.dirs());
    const HookInstaller installer(paths);

    QCOMPARE(outcome(installer.install()), kOk);
    // Install also adds the other events to this object, so only the row's own event is compared
    // here. After uninstall the whole object is.
    QJsonObject hooks = parsed(home.read(kSettings)).value(QStringLiteral("hooks")).toObject();
    QCOMPARE(hooks.value(event).toArray(), afterInstall);
    QVERIFY(installer.hasOwnHooks());

    QCOMPARE(outcome(installer.uninstall()), kOk);
    const QJsonObject settings = parsed(home.read(kSettings));
    QCOMPARE(settings.value(QStringLiteral("model")).toString(), QStringLiteral("x"));
    hooks = settings.value(QStringLiteral("hooks")).toObject();
    // Comparing the whole object proves that the events added by install are gone, not left behind
    // as empty lists. The extra brackets protect the comma inside the braces from the macro.
    QCOMPARE(hooks, (QJsonObject {{event, afterUninstall}}));
    QVERIFY(!installer.hasOwnHooks());
    // This looks for the marker anywhere in the file's text, while hasOwnHooks looks at the hooks
    // themselves, so the two can differ and both are checked.
    QVERIFY(!ClaudeCode::settingsHaveHooks(paths.settingsFile()));
}

void TestHookInstaller::uninstallRemovesEmptyEventsAndHooksKey()
{
    TestHome home;
    // SubagentStop is not an event that install writes to, yet the old hook there must go as well.
    // Uninstall therefore has to walk the events found in the file and not only its own list.
    QVERIFY(home.write(kSettings,
        compact({{QStringLiteral("model"), QStringLiteral("x")},
            {QStringLiteral("hooks"),
                QJsonObject {
                    {QStringLiteral("SubagentStop"), QJsonArray {entryOf({olderOwnHook()})}},
                    {QStringLiteral("Stop"), QJsonArray {entryOf({olderOwnHook()})}}}}})));
    const HookInstaller installer {ClaudePaths(home.dirs())};
    QCOMPARE(outcome(installer.install()), kOk);
    const QByteArray installed = home.read(kSettings);

    QCOMPARE(outcome(installer.uninstall()), kOk);

    // Both events held nothing but our hooks, so their lists end up empty and are dropped, and
    // then the empty "hooks" object is dropped too.
    QCOMPARE(parsed(home.read(kSettings)),
        (QJsonObject {{QStringLiteral("model"), QStringLiteral("x")}}));
    // The backup holds the file as it was just before this write.
    QCOMPARE(home.read(kBackup), installed);
}

void TestHookInstaller::uninstallLeavesFileAlone_data()
{
    QTest::addColumn<QByteArray>("content");

    // Spacing no rewrite would keep, so any rewrite shows.
    QTest::newRow("no hooks") << QByteArray("{\"model\":   \"x\",\"b\": 1}");
    // The closing "a" after "hooks" is out of sorted order, so a rewrite with sorted keys would
    // change the bytes even if the spacing were kept.
    QTest::newRow("hooks without any of ours") << QByteArray(
        "{\"hooks\":{\"Stop\":[{\"hooks\":[{\"type\":\"command\",\"command\":\"echo\"}]}]},"
        "\"a\":1}");
    // The marker is in the text here and in the next row, but not inside a list of entries, so
    // there is no hook to remove. Uninstall must succeed without writing and must not report the
    // odd shape.
    QTest::newRow("hooks that is not an object") << QByteArray("{\"hooks\": \"sablewick-hook\"}");
    QTest::newRow("event that is not a list")
        << QByteArray("{\"hooks\":{\"Stop\":{\"command\":\"sablewick-hook\"}}}");
    QTest::newRow("empty file") << QByteArray();
}

void TestHookInstaller::uninstallLeavesFileAlone()
{
    QFETCH(QByteArray, content);
    TestHome home;
    QVERIFY(home.write(kSettings, content));
    const HookInstaller installer {ClaudePaths(home.dirs())};

    QVERIFY(!installer.hasOwnHooks());
    QCOMPARE(outcome(installer.uninstall()), kOk);

    QCOMPARE(home.read(kSettings), content);
    // A lone settings.json shows that no backup was made: uninstall makes one only when it is
    // about to change the file.
    QCOMPARE(claudeFolderEntries(home), QStringList {QStringLiteral("settings.json")});
}

void TestHookInstaller::emptyOrMissingFileIsEmptyObject()
{
    TestHome home;
    // A file of zero bytes counts as an empty object, unlike one holding only whitespace, which
    // refusesUnparsableFile expects to be rejected.
    QVERIFY(home.write(kSettings, QByteArray()));
    const ClaudePaths paths(home.dirs());
    const HookInstaller installer(paths);

    QCOMPARE(outcome(installer.install()), kOk);
    const QByteArray fromEmpty = home.read(kSettings);
    QCOMPARE(parsed(fromEmpty).keys(), QStringList {QStringLiteral("hooks")});
    // An empty backup is easily mistaken for none, so its existence is checked separately from its
    // content.
    QVERIFY(QFileInfo::exists(paths.settingsBackup()));
    QCOMPARE(home.read(kBackup), QByteArray());

    // No file at all: created holding only the hooks, and there is nothing to back up.
    QVERIFY(QFile::remove(paths.settingsFile()));
    // The backup from the first install has to go too, or the last check could not tell whether
    // the second install made one.
    QVERIFY(QFile::remove(paths.settingsBackup()));
    QCOMPARE(outcome(installer.install()), kOk);
    QCOMPARE(home.read(kSettings), fromEmpty);
    QCOMPARE(claudeFolderEntries(home), QStringList {QStringLiteral("settings.json")});
}

// The %1 in each sentence is later replaced by the path of the settings file. The positions are
// those where the parser stopped, which is often just past the faulty part.
void TestHookInstaller::refusesUnparsableFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("sentence");

    QTest::newRow("list") << QByteArray("[]")
                          << QStringLiteral("%1 does not hold a JSON object (it holds a list), so "
                                            "Tolvane left it unchanged.");
    QTest::newRow("number") << QByteArray("42")
                            << QStringLiteral("%1 does not hold a JSON object (it holds a "
                                              "number), so Tolvane left it unchanged.");
    QTest::newRow("null") << QByteArray(" null\n")
                          << QStringLiteral("%1 does not hold a JSON object (it holds null), so "
                                            "Tolvane left it unchanged.");
    // The second line is ' "a" 1}'. The parser has read the 1 in column 6 where it wanted a colon,
    // so it reports column 7.
    QTest::newRow("missing colon")
        << QByteArray("{\"model\": \"x\",\n \"a\" 1}")
        << QStringLiteral("%1 is not valid JSON (missing name separator at line 2, column 7), so "
                          "Tolvane left it unchanged.");
    // Counted in characters, the b after the stray quote is number 12. Each of the two accented
    // letters takes two bytes, so a count of bytes would give 14.
    QTest::newRow("column counts characters, not bytes")
        << QByteArray("{\"\xc3\xa9t\xc3\xa9\": 1 \"b\": 2}")
        << QStringLiteral("%1 is not valid JSON (unterminated object at line 1, column 12), so "
                          "Tolvane left it unchanged.");
    // The text has nine characters, so column 10 lies just past its end.
    QTest::newRow("trailing comma") << QByteArray("{\"a\": 1,}")
                                    << QStringLiteral("%1 is not valid JSON (object is missing "
                                                      "after a comma at line 1, column 10), so "
                                                      "Tolvane left it unchanged.");
    // The value is too large for a double. Refusing the file avoids writing back a different
    // number; column 16 is the closing brace right after it.
    QTest::newRow("number out of range")
        << QByteArray("{\"limit\": 1e400}")
        << QStringLiteral("%1 is not valid JSON (illegal number at line 1, column 16), so "
                          "Tolvane left it unchanged.");
    QTest::newRow("not UTF-8") << QByteArray("{\"a\": \"\xff\"}")
                               << QStringLiteral("%1 is not valid JSON (invalid UTF8 string at "
                                                 "line 1, column 8), so Tolvane left it "
                                                 "unchanged.");
    QTest::newRow("only whitespace") << QByteArray(" \n")
                                     << QStringLiteral("%1 is not valid JSON (illegal value at "
                                                       "line 2, column 1), so Tolvane left it "
                                                       "unchanged.");
}

void TestHookInstaller::refusesUnparsableFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, sentence);
    TestHome home;
    QVERIFY(home.write(kSettings, content));
    const ClaudePaths paths(home.dirs());
    const HookInstaller installer(paths);
    const QString expected = sentence.arg(paths.settingsFile());

    QCOMPARE(outcome(installer.install()), expected);
    // Uninstall has to refuse with the same sentence: it cannot know whether a file it cannot
    // parse holds hooks of ours.
    QCOMPARE(outcome(installer.uninstall()), expected);

    QCOMPARE(home.read(kSettings), content);
    QCOMPARE(claudeFolderEntries(home), QStringList {QStringLiteral("settings.json")});
}

void TestHookInstaller::missingClaudeFolderIsNotCreated()
{
    TestHome home;
    const ClaudePaths paths(home.dirs());
    const HookInstaller installer(paths);

    // Passing both strings to one arg call fills %1 and %2 in a single pass, so a percent sign in
    // the first path is not taken for a place marker.
    QCOMPARE(outcome(installer.install()),
        QStringLiteral("Cannot write %1: the folder %2 does not exist.")
            .arg(paths.settingsFile(), paths.claudeDir()));
    // With no settings file there is nothing to remove, so uninstall succeeds where install fails.
    QCOMPARE(outcome(installer.uninstall()), kOk);

    QVERIFY(!QFileInfo::exists(paths.claudeDir()));
}

// The link is relative to the .claude folder, as the system resolves it, while the target is
// relative to the home folder. The first row gives the same file both ways.
void TestHookInstaller::symbolicLinkSurvives_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("targetExists");

    QTest::newRow("relative link into a dotfiles folder")
        << QStringLiteral("../dotfiles/claude/settings.json")
        << QStringLiteral("dotfiles/claude/settings.json") << true;
    QTest::newRow("chain of two links") << QStringLiteral("settings.d/current.json")
                                        << QStringLiteral("dotfiles/settings.json") << true;
    QTest::newRow("link to a file not made yet")
        << QStringLiteral("../dotfiles/settings.json") << QStringLiteral("dotfiles/settings.json")
        << false;
}

void TestHookInstaller::symbolicLinkSurvives()
{
    QFETCH(QString, link);
    QFETCH(QString, target);
    QFETCH(bool, targetExists);

    TestHome home;
    const ClaudePaths paths(home.dirs());
    const QByteArray original = "{\"model\": \"x\"}";
    // Only the target's folder is made here. In the last row the file itself stays absent, so that
    // install has to create it through the link.
    QVERIFY(QDir(home.path()).mkpath(QFileInfo(home.path() + u'/' + target).path()));
    if (targetExists)
        QVERIFY(home.write(target, original));
    QVERIFY(QDir(home.path()).mkpath(paths.claudeDir()));
    if (link.startsWith(QStringLiteral("settings.d/"))) {
        // .claude/settings.json -> settings.d/current.json -> ../../dotfiles/settings.json
        QVERIFY(QDir(paths.claudeDir()).mkpath(QStringLiteral("settings.d")));
        QVERIFY(QFile::link(QStringLiteral("../../") + target,
            paths.claudeDir() + QStringLiteral("/settings.d/current.json")));
    }
    // Relative links are stored as given, so this one is resolved from .claude wherever the test
    // runs.
    QVERIFY(QFile::link(link, paths.settingsFile()));
    const HookInstaller installer(paths);
    const QString targetPath = home.path() + u'/' + target;

    QCOMPARE(outcome(installer.install()), kOk);

    // A save that renames a new file over settings.json would replace the link and leave the
    // target unchanged. These checks together prove that the target was written and the link kept.
    QVERIFY(QFileInfo(paths.settingsFile()).isSymLink());
    QCOMPARE(QFileInfo(paths.settingsFile()).canonicalFilePath(),
        QFileInfo(targetPath).canonicalFilePath());
    QVERIFY(ClaudeCode::settingsHaveHooks(targetPath));
    if (targetExists) {
        // The backup must be a file with its own content. A copied link would point at the target
        // and show the new settings instead of the old ones.
        QVERIFY(!QFileInfo(paths.settingsBackup()).isSymLink());
        QCOMPARE(home.read(kBackup), original);
    } else {
        QVERIFY(!QFileInfo::exists(paths.settingsBackup()));
    }

    QCOMPARE(outcome(installer.uninstall()), kOk);
    QVERIFY(QFileInfo(paths.settingsFile()).isSymLink());
    QVERIFY(!ClaudeCode::settingsHaveHooks(targetPath));
    QVERIFY(!QFileInfo(paths.settingsBackup()).isSymLink());
    // The backup now holds the settings as installed, hooks included. This is true in the last row
    // as well, because by then the target exists and can be backed up.
    QVERIFY(ClaudeCode::settingsHaveHooks(paths.settingsBackup()));
}

void TestHookInstaller::permissionsKept_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("private") << 0600;
    QTest::newRow("group readable") << 0640;
    QTest::newRow("world readable") << 0644;
}

void TestHookInstaller::permissionsKept()
{
    QFETCH(int, mode);
    TestHome home;
    // The settings may hold tokens in "env": neither the file nor its copy may become readable.
    QVERIFY(home.write(kSettings, "{\"env\": {\"API_KEY\": \"secret\"}}"));
    const ClaudePaths paths(home.dirs());
    // Set with chmod after writing, because the mode of a new file depends on the umask and might
    // not be the one in the row.
    QCOMPARE(::chmod(QFile::encodeName(paths.settingsFile()).constData(), mode), 0);
    const HookInstaller installer(paths);

    QCOMPARE(outcome(installer.install()), kOk);
    QCOMPARE(modeOf(paths.settingsFile()), mode);
    QCOMPARE(modeOf(paths.settingsBackup()), mode);

    // The second write replaces an existing backup, so the mode is checked again for both files.
    QCOMPARE(outcome(installer.uninstall()), kOk);
    QCOMPARE(modeOf(paths.settingsFile()), mode);
    QCOMPARE(modeOf(paths.settingsBackup()), mode);
}

void TestHookInstaller::refusesWhatCannotBeRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("sentence");

    QTest::newRow("folder") << QStringLiteral(
        "folder") << QStringLiteral("%1 is a folder, not a file, so Tolvane left it unchanged.");
    // The link points to its own name, so resolving it never ends and the system gives up with an
    // error. It must not be taken for a missing file, or install would try to create one.
    QTest::newRow("link loop") << QStringLiteral("loop")
                               << QStringLiteral("Cannot read %1 (too many levels of symbolic "
                                                 "links), so Tolvane left it unchanged.");
    // Reading a pipe would block: this row hangs if the installer tries.
    QTest::newRow("pipe") << QStringLiteral(
        "pipe") << QStringLiteral("%1 is not a regular file, so Tolvane left it unchanged.");
}

void TestHookInstaller::refusesWhatCannotBeRead()
{
    QFETCH(QString, kind);
    QFETCH(QString, sentence);
    TestHome home;
    const ClaudePaths paths(home.dirs());
    const QString file = paths.settingsFile();
    QVERIFY(QDir().mkpath(paths.claudeDir()));
    if (kind == QStringLiteral("folder")) {
        QVERIFY(QDir().mkpath(file));
        QVERIFY(home.write(kSettings + QStringLiteral("/inside.json"), "{}"));
    } else if (kind == QStringLiteral("loop")) {
        QVERIFY(QFile::link(QStringLiteral("settings.json"), file));
    } else {
        // Opening a pipe for reading waits until something opens it for writing, and nothing does
        // so here. The kind of file therefore has to be checked before it is opened.
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    }
    const HookInstaller installer(paths);

    QCOMPARE(outcome(installer.install()), sentence.arg(file));
    QCOMPARE(outcome(installer.uninstall()), sentence.arg(file));
    // hasOwnHooks has no way to return a message, so a file that cannot be read gives false.
    QVERIFY(!installer.hasOwnHooks());

    const QFileInfo after(file);
    // The kind of file must be the same as before. For the pipe both values are false.
    QCOMPARE(after.isSymLink(), kind == QStringLiteral("loop"));
    QCOMPARE(after.isDir(), kind == QStringLiteral("folder"));
    QCOMPARE(claudeFolderEntries(home), QStringList {QStringLiteral("settings.json")});
}

// A row with an error sentence expects a refusal and an unchanged file; an empty sentence means
// install succeeds and leaves stopAfter under Stop. The first column is a QJsonValue because
// "hooks" itself may be text, a list or null.
void TestHookInstaller::installWithUnexpectedShapes_data()
{
    QTest::addColumn<QJsonValue>("hooks");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QJsonArray>("stopAfter");

    const QString hooksNotObject
        = QStringLiteral("%1 has a \"hooks\" setting that is not a JSON object, so Tolvane left it "
                         "unchanged.");
    const QString stopNotList = QStringLiteral(
        "%1 has a \"Stop\" hook setting that is not a list, so Tolvane left it unchanged.");
    const QJsonObject user = entryOf({userHook(QStringLiteral("say done"))});

    QTest::newRow("hooks is a string")
        << QJsonValue(QStringLiteral("off")) << hooksNotObject << QJsonArray();
    QTest::newRow("hooks is a list")
        << QJsonValue(QJsonArray {user}) << hooksNotObject << QJsonArray();
    QTest::newRow("Stop is a string")
        << QJsonValue(QJsonObject {{QStringLiteral("Stop"), QStringLiteral("say done")}})
        << stopNotList << QJsonArray();
    QTest::newRow("Stop is an object")
        << QJsonValue(QJsonObject {{QStringLiteral("Stop"), user}}) << stopNotList << QJsonArray();
    // Null counts as not set, both here and for Stop in the next row, while text or an object of
    // the wrong kind is refused because replacing it would lose something.
    QTest::newRow("hooks is null")
        << QJsonValue(QJsonValue::Null) << QString() << QJsonArray {ourEntry(false)};
    QTest::newRow("Stop is null") << QJsonValue(
        QJsonObject {{QStringLiteral("Stop"), QJsonValue::Null}})
                                  << QString() << QJsonArray {ourEntry(false)};
    // Elements that are not entries are kept in place and ours goes after them: [1, 2] becomes [1,
    // 2, ours].
    QTest::newRow("Stop holds numbers")
        << QJsonValue(QJsonObject {{QStringLiteral("Stop"), QJsonArray {1, 2}}}) << QString()
        << QJsonArray {1, 2, ourEntry(false)};
    QTest::newRow("numbers beside a user entry")
        << QJsonValue(QJsonObject {{QStringLiteral("Stop"), QJsonArray {user, 3}}}) << QString()
        << QJsonArray {user, 3, ourEntry(false)};
    const QJsonObject noHooks {{QStringLiteral("matcher"), QStringLiteral("x")}};
    const QJsonObject oddHooks {{QStringLiteral("hooks"), QStringLiteral("say done")}};
    QTest::newRow("entries without a hooks list")
        << QJsonValue(QJsonObject {{QStringLiteral("Stop"), QJsonArray {noHooks, oddHooks}}})
        << QString() << QJsonArray {noHooks, oddHooks, ourEntry(false)};
    // Our hook leaves the old entry but the 7 stays, so that entry is not empty and is kept. The
    // new hook comes in an entry of its own.
    QTest::newRow("our hook beside a number in one entry")
        << QJsonValue(QJsonObject {{QStringLiteral("Stop"), QJsonArray {entryOf({7, ourHook()})}}})
        << QString() << QJsonArray {entryOf({7}), ourEntry(false)};
}

void TestHookInstaller::installWithUnexpectedShapes()
{
    QFETCH(QJsonValue, hooks);
    QFETCH(QString, error);
    QFETCH(QJsonArray, stopAfter);

    TestHome home;
    const QByteArray content = compact(
        {{QStringLiteral("hooks"), hooks}, {QStringLiteral("Custom"), QStringLiteral("kept")}});
    QVERIFY(home.write(kSettings, content));
    const ClaudePaths paths(home.dirs());

    const auto result = HookInstaller(paths).install();

    // In these rows even a partial change would be wrong: the file must be the same bytes and
    // there must be no backup.
    if (!error.isEmpty()) {
        QCOMPARE(outcome(result), error.arg(paths.settingsFile()));
        QCOMPARE(home.read(kSettings), content);
        QCOMPARE(claudeFolderEntries(home), QStringList {QStringLiteral("settings.json")});
        return;
    }
    QCOMPARE(outcome(result), kOk);
    const QJsonObject settings = parsed(home.read(kSettings));
    QCOMPARE(settings.value(QStringLiteral("Custom")).toString(), QStringLiteral("kept"));
    const QJsonObject written = settings.value(QStringLiteral("hooks")).toObject();
    // Six command events and PermissionRequest. Stop is one of them, so whatever the row put there
    // does not change the count.
    QCOMPARE(written.size(), 7);
    QCOMPARE(written.value(QStringLiteral("Stop")).toArray(), stopAfter);
}

void TestHookInstaller::uninstallWithUnexpectedShapes_data()
{
    QTest::addColumn<QJsonObject>("hooks");
    QTest::addColumn<QJsonObject>("after");

    const QJsonObject user = entryOf({userHook(QStringLiteral("say done"))});
    const QJsonObject noHooks {{QStringLiteral("matcher"), QStringLiteral("x")}};

    QTest::newRow("numbers beside our entry")
        << QJsonObject {{QStringLiteral("Stop"), QJsonArray {1, ourEntry(false), 2}}}
        << QJsonObject {{QStringLiteral("Stop"), QJsonArray {1, 2}}};
    QTest::newRow("our hook beside a number in one entry")
        << QJsonObject {{QStringLiteral("Stop"), QJsonArray {entryOf({7, ourHook()})}}}
        << QJsonObject {{QStringLiteral("Stop"), QJsonArray {entryOf({7})}}};
    QTest::newRow("entry without hooks beside ours")
        << QJsonObject {{QStringLiteral("Stop"), QJsonArray {noHooks, ourEntry(false)}}}
        << QJsonObject {{QStringLiteral("Stop"), QJsonArray {noHooks}}};
    // Custom holds text where a list is expected. Uninstall passes over it without an error, and
    // drops Stop because its list has become empty.
    QTest::newRow("event of another shape is kept")
        << QJsonObject {{QStringLiteral("Custom"), QStringLiteral("say done")},
               {QStringLiteral("Stop"), QJsonArray {ourEntry(false)}}}
        << QJsonObject {{QStringLiteral("Custom"), QStringLiteral("say done")}};
    // entryOf({}) gives {"hooks": []}, which runs nothing, so it goes along with ours. Stop is
    // then empty and disappears, while Other keeps its entry.
    QTest::newRow("entry with an empty hooks list goes")
        << QJsonObject {{QStringLiteral("Stop"), QJsonArray {entryOf({}), ourEntry(false)}},
               {QStringLiteral("Other"), QJsonArray {user}}}
        << QJsonObject {{QStringLiteral("Other"), QJsonArray {user}}};
}

void TestHookInstaller::uninstallWithUnexpectedShapes()
{
    QFETCH(QJsonObject, hooks);
    QFETCH(QJsonObject, after);

    TestHome home;
    QVERIFY(home.write(kSettings, compact({{QStringLiteral("hooks"), hooks}})));

    QCOMPARE(outcome(HookInstaller(ClaudePaths(home.dirs())).uninstall()), kOk);

    // The file holds nothing but "hooks", so comparing the whole object also shows that no other
    // key was added.
    QCOMPARE(parsed(home.read(kSettings)), (QJsonObject {{QStringLiteral("hooks"), after}}));
}

void TestHookInstaller::numbersAndTextKept()
{
    TestHome home;
    // These values suffer when numbers pass through a double: 9007199254740993 is one more than 2
    // to the power of 53 and would come back as 9007199254740992. The text covers accents, an
    // emoji, plain slashes and escapes, among them half of a surrogate pair.
    const QByteArray content = "{\"limits\": {\"max\": 9223372036854775807, "
                               "\"min\": -9223372036854775808, \"odd\": 9007199254740993, "
                               "\"ratio\": 0.30000000000000004, \"tiny\": 5e-324},"
                               " \"name\": \"\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80\","
                               " \"url\": \"https://example.com/a/b\","
                               " \"escaped\": \"\\u0000\\u001f\\ud800\"}";
    QVERIFY(home.write(kSettings, content));
    const QJsonObject original = parsed(content);
    const HookInstaller installer {ClaudePaths(home.dirs())};

    QCOMPARE(outcome(installer.install()), kOk);
    const QByteArray installed = home.read(kSettings);
    // Searching the raw bytes shows how the values are written, for example without an exponent or
    // escaped slashes. The smallest fraction and the escapes are covered only by the object
    // comparison below.
    for (const char *text :
        {"9223372036854775807", "-9223372036854775808", "9007199254740993", "0.30000000000000004",
            "https://example.com/a/b", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80"})
        QVERIFY2(installed.contains(text), text);

    QCOMPARE(outcome(installer.uninstall()), kOk);
    const QJsonObject after = parsed(home.read(kSettings));
    QCOMPARE(after, original);
    const QJsonObject limits = after.value(QStringLiteral("limits")).toObject();
    // parsed gives an empty object for invalid JSON, so two failed parses would compare equal
    // above. Reading exact integers rules that out.
    QCOMPARE(limits.value(QStringLiteral("max")).toInteger(), std::numeric_limits<qint64>::max());
    QCOMPARE(limits.value(QStringLiteral("odd")).toInteger(), Q_INT64_C(9007199254740993));
}

// settingsHaveHooks searches the text for the marker without needing valid JSON, so a note or a
// broken file that mentions it counts. The case must match, and text that is not valid UTF-8 gives
// false even with the marker in it.
void TestHookInstaller::installedTest_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("installed");

    QTest::newRow("marker outside hooks")
        << QByteArray("{\"note\": \"see sablewick-hook\"}") << true;
    QTest::newRow("marker in invalid JSON") << QByteArray("sablewick-hook {") << true;
    QTest::newRow("no marker") << QByteArray("{\"hooks\": {}}") << false;
    QTest::newRow("marker, but not UTF-8")
        << QByteArray("{\"a\": \"\xff sablewick-hook\"}") << false;
    QTest::newRow("marker in another case") << QByteArray("{\"a\": \"Sablewick-Hook\"}") << false;
}

void TestHookInstaller::installedTest()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, installed);
    TestHome home;
    const ClaudePaths paths(home.dirs());
    // Before the file is written there is nothing to read, and that has to count as not installed.
    QVERIFY(!ClaudeCode::settingsHaveHooks(paths.settingsFile()));

    QVERIFY(home.write(kSettings, content));

    QCOMPARE(ClaudeCode::settingsHaveHooks(paths.settingsFile()), installed);
}

// Guiless gives a main function that needs no display. The class uses Q_OBJECT inside a .cpp file,
// so the moc file has to be included after it or the build fails.
QTEST_GUILESS_MAIN(TestHookInstaller)
#include "tst_hookinstaller.moc"
