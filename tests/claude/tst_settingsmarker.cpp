/*
 * Takes one settings file through a chain of changes and after each asks a single SettingsMarker,
 * kept alive throughout, whether the hook marker is there. The expected answer comes from
 * ClaudeCode::settingsHaveHooks on the same path, so the test needs no table of results. The steps
 * depend on each other and must run in the order listed.
 */
#include "testhome.h"

#include "claude/claudecode.h"
#include "claude/claudepaths.h"
#include "claude/settingsmarker.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>

// The kept marker check answers as a fresh read of the file does, through every kind of change.
class TestSettingsMarker : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void followsEveryChange()
    {
        TestHome home;
        const ClaudePaths paths(home.dirs());
        const QString file = paths.settingsFile();
        QDir().mkpath(paths.claudeDir());
        SettingsMarker marker(file);

        const QByteArray with
            = R"({"hooks":{"Stop":[{"hooks":[{"command":"x?sablewick-hook"}]}]}})";
        // Same length as the text above: only "hook" became "hoop", so a rewrite between the two
        // cannot be noticed by the file's size.
        const QByteArray without
            = R"({"hooks":{"Stop":[{"hooks":[{"command":"x?sablewick-hoop"}]}]}})";
        const auto write = [&](const QByteArray &bytes) {
            QFile out(file);
            return out.open(QIODevice::WriteOnly | QIODevice::Truncate)
                && out.write(bytes) == bytes.size();
        };
        // Each step starts from what the last one left: mkfifo fails on a path that exists, so the
        // removal has to come before it.
        const auto steps = std::initializer_list<std::pair<const char *, std::function<void()>>> {
            {"missing", [] {}},
            {"written with the marker", [&] { QVERIFY(write(with)); }},
            {"rewritten with the same size, marker gone", [&] { QVERIFY(write(without)); }},
            {"and back", [&] { QVERIFY(write(with)); }},
            {"not UTF-8", [&] { QVERIFY(write(with + "\xff")); }},
            {"removed", [&] { QVERIFY(QFile::remove(file)); }},
            {"a FIFO in its place",
                [&] { QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0); }},
            {"a file again",
                [&] {
                    QVERIFY(QFile::remove(file));
                    QVERIFY(write(with));
                }},
        };
        for (const auto &[what, change] : steps) {
            change();
            // Asked twice: the second answer comes from what was kept.
            for (int i = 0; i < 2; ++i)
                QVERIFY2(marker.present() == ClaudeCode::settingsHaveHooks(file), what);
        }
        // The last step wrote the marker again, so this also rules out two readers that agree on
        // false.
        QVERIFY(marker.present());
    }
};

QTEST_GUILESS_MAIN(TestSettingsMarker)
#include "tst_settingsmarker.moc"
