/*
 * Checks the ordered list of paths at which the claude executable is looked for: folders from a
 * PATH text, then fixed places, then the node versions under .nvm, newest first. Each test
 * prepares its own TestHome, passes its dirs and a PATH text to ClaudePaths, and compares the
 * whole list, so a missing, extra or misplaced candidate fails. No claude file is created
 * anywhere, so a candidate is listed without having to exist.
 */
#include "testhome.h"

#include "claude/claudepaths.h"

#include <QDir>
#include <QTest>

namespace {

// The places known without PATH, under `home`, in their order.
QStringList knownPlaces(const QString &home)
{
    // The tests compare against this exact order, so a place added or moved in ClaudePaths has to
    // be added or moved here too. The last two do not depend on home, which lets a fixed table row
    // name one of them.
    return {home + QStringLiteral("/.claude/local/claude"),
        home + QStringLiteral("/.local/bin/claude"),
        home + QStringLiteral("/.npm-global/bin/claude"),
        QStringLiteral("/home/linuxbrew/.linuxbrew/bin/claude"),
        QStringLiteral("/usr/local/bin/claude")};
}

// The version is used as the folder's name unchanged, so this also serves folders such as "lts".
QString nvmClaude(const QString &home, const QString &version)
{
    return home + QStringLiteral("/.nvm/versions/node/") + version + QStringLiteral("/bin/claude");
}

} // namespace

// The order in which the claude executable is looked for; whether a candidate is a program is
// the sign-in keeper's to check, and its tests do.
class TestClaudePaths : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pathComesFirst_data()
    {
        QTest::addColumn<QString>("searchPath");
        QTest::addColumn<QStringList>("fromPath");

        QTest::newRow("no PATH") << QString() << QStringList();
        QTest::newRow("one folder") << QStringLiteral("/opt/node/bin")
                                    << QStringList {QStringLiteral("/opt/node/bin/claude")};
        QTest::newRow("in PATH's order")
            << QStringLiteral("/opt/b:/opt/a")
            << QStringList {QStringLiteral("/opt/b/claude"), QStringLiteral("/opt/a/claude")};
        // Splitting at the colons gives five entries, three of them empty: the first, the middle
        // and the last. A shell would read those as the current folder; here they add no
        // candidate.
        QTest::newRow("empty entries skipped")
            << QStringLiteral(":/opt/a::/opt/b:")
            << QStringList {QStringLiteral("/opt/a/claude"), QStringLiteral("/opt/b/claude")};
        // Five entries go, "~/bin" among them: only a shell expands the tilde, so as a path it is
        // relative.
        QTest::newRow("relative entries skipped") << QStringLiteral(
            ".:bin:./tools:../up:~/bin:/opt/a") << QStringList {QStringLiteral("/opt/a/claude")};
        // Folders are compared after cleaning the path: the first four entries all come down to
        // /opt/a, which keeps the place of its first mention.
        QTest::newRow("the same folder once, however written")
            << QStringLiteral("/opt/a:/opt/a/:/opt//a:/opt/b/../a:/opt/b")
            << QStringList {QStringLiteral("/opt/a/claude"), QStringLiteral("/opt/b/claude")};
        // The root already ends in a slash, so joining must not give "//claude".
        QTest::newRow("the root folder")
            << QStringLiteral("/") << QStringList {QStringLiteral("/claude")};
        // Never run through a shell, so a folder named like a command is only a folder.
        QTest::newRow("a folder named like a command")
            << QStringLiteral("/tmp/$(touch x);rm -rf ~")
            << QStringList {QStringLiteral("/tmp/$(touch x);rm -rf ~/claude")};
        // Found on PATH, a known place is tried there and not again.
        QTest::newRow("a known place on PATH")
            << QStringLiteral("/usr/local/bin:/opt/a")
            << QStringList {
                   QStringLiteral("/usr/local/bin/claude"), QStringLiteral("/opt/a/claude")};
    }

    void pathComesFirst()
    {
        QFETCH(QString, searchPath);
        QFETCH(QStringList, fromPath);
        TestHome home;
        QVERIFY(home.isValid());
        // One node version exists in every row, so each also shows that nvm candidates come last.
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral(".nvm/versions/node/v20.1.0")));

        QStringList expected = fromPath;
        // Known places follow PATH's, less those PATH already gave. With "/usr/local/bin:/opt/a"
        // that is two from PATH, four of the five known, then one from nvm.
        for (const QString &known : knownPlaces(home.path())) {
            if (!expected.contains(known))
                expected.append(known);
        }
        expected.append(nvmClaude(home.path(), QStringLiteral("v20.1.0")));
        QCOMPARE(ClaudePaths(home.dirs()).cliCandidates(searchPath), expected);
    }

    void nvmNewestFirst_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("none") << QStringList() << QStringList();
        // Each part is compared as a number. As text, v9.11.2 would lead the list and v20.9.1
        // would come before v20.10.0.
        QTest::newRow("by number, not by letter")
            << QStringList {QStringLiteral("v18.19.0"), QStringLiteral("v20.9.1"),
                   QStringLiteral("v9.11.2"), QStringLiteral("v20.10.0"),
                   QStringLiteral("v20.9.10")}
            << QStringList {QStringLiteral("v20.10.0"), QStringLiteral("v20.9.10"),
                   QStringLiteral("v20.9.1"), QStringLiteral("v18.19.0"),
                   QStringLiteral("v9.11.2")};
        // Without its v, "20" is not taken for a version: it comes after v4.0.0 although its
        // number is greater.
        QTest::newRow("other folders after the versions")
            << QStringList {QStringLiteral("lts"), QStringLiteral("v4.0.0"), QStringLiteral("20")}
            << QStringList {QStringLiteral("v4.0.0"), QStringLiteral("lts"), QStringLiteral("20")};
    }

    void nvmNewestFirst()
    {
        QFETCH(QStringList, folders);
        QFETCH(QStringList, expected);
        TestHome home;
        QVERIFY(home.isValid());
        for (const QString &folder : std::as_const(folders))
            QVERIFY(QDir(home.path()).mkpath(QStringLiteral(".nvm/versions/node/") + folder));
        // A file there is no node version.
        QVERIFY(home.write(QStringLiteral(".nvm/versions/node/v99.0.0"), "alias"));

        // The rows hold bare folder names, because the full paths depend on a home that exists
        // only once the test runs.
        QStringList nvm;
        for (const QString &version : std::as_const(expected))
            nvm.append(nvmClaude(home.path(), version));
        // A null PATH adds nothing, so the known places lead. If the v99.0.0 file counted as a
        // version, it would come first among the nvm entries.
        QCOMPARE(ClaudePaths(home.dirs()).cliCandidates(QString()), knownPlaces(home.path()) + nvm);
    }

    // Of 40 versions only the newest 32 are listed, v40.0.0 down to v9.0.0. The sorting has to
    // come before the cut, or newer versions could be dropped for older ones.
    void nvmFoldersBounded()
    {
        TestHome home;
        QVERIFY(home.isValid());
        for (int major = 1; major <= 40; ++major) {
            QVERIFY(
                QDir(home.path()).mkpath(QStringLiteral(".nvm/versions/node/v%1.0.0").arg(major)));
        }
        QStringList nvm;
        for (int major = 40; major > 8; --major)
            nvm.append(nvmClaude(home.path(), QStringLiteral("v%1.0.0").arg(major)));
        QCOMPARE(ClaudePaths(home.dirs()).cliCandidates(QString()), knownPlaces(home.path()) + nvm);
    }
};

QTEST_GUILESS_MAIN(TestClaudePaths)
#include "tst_claudepaths.moc"
