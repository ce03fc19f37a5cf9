#include "freeport.h"
#include "headlessapp.h"
#include "testhome.h"

#include "platform/safefile.h"
#include "remote/computerlist.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

const QString kFolder = QStringLiteral(".config/tolvane");
const QString kTightened = QStringLiteral("private (was ");

std::optional<unsigned> modeOf(const QString &path)
{
    return SafeFile::permissions(path);
}

bool setMode(const QString &path, unsigned mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Sets the file's times `secondsAgo` into the past, as a write cut short that long ago leaves it.
bool age(const QString &path, int secondsAgo)
{
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= secondsAgo;
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// How many lines the remote layer logged that say `text`.
qsizetype warnings(const QString &output, const QString &text)
{
    qsizetype found = 0;
    for (const QStringView line : QStringView(output).split(QLatin1Char('\n')))
        found += line.startsWith(QLatin1String("tolvane.remote: ")) && line.contains(text);
    return found;
}

QByteArray digestOf(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
}

} // namespace

// What a start of the real executable does to its own folders: it makes the one that holds the
// pairing code private and says so once, removes what writes cut short left behind (but not a
// write going on now), and says once why a list of computers it cannot use is left alone.
class TestConfigFolder : public QObject
{
    Q_OBJECT
private:
    // `tolvane --headless` on a free port under `home`, its log joined to its output, once it
    // serves; none when it did not get that far.
    static std::unique_ptr<HeadlessApp> start(const TestHome &home, const QString &logRules = {})
    {
        QProcessEnvironment env = HeadlessApp::environmentFor(home.path());
        if (!logRules.isEmpty())
            env.insert(QStringLiteral("QT_LOGGING_RULES"), logRules);
        auto app = std::make_unique<HeadlessApp>(QStringLiteral(TOLVANE_EXECUTABLE), env,
            QStringList {QStringLiteral("--headless"), QStringLiteral("--port"),
                QString::number(freePort())});
        if (!app->waitForOutput(QStringLiteral("Server: Listening on port"), 20000))
            return nullptr;
        return app;
    }

private Q_SLOTS:
    void openFolderIsMadePrivateOnce()
    {
        TestHome home;
        const QString folder = home.path() + QLatin1Char('/') + kFolder;
        const QString prefs = folder + QStringLiteral("/tolvane.conf");
        const QString secrets = folder + QStringLiteral("/secrets");
        QVERIFY(
            home.write(kFolder + QStringLiteral("/tolvane.conf"), "[General]\npairCode=482913\n"));
        QVERIFY(home.write(kFolder + QStringLiteral("/secrets"), R"({"box:47823":"118822"})"));
        // Not Tolvane's: left as the user made it.
        QVERIFY(home.write(kFolder + QStringLiteral("/notes.txt"), "mine\n"));
        // As an earlier release and the usual umask left them.
        QVERIFY(setMode(folder, 0755));
        QVERIFY(setMode(prefs, 0644));
        QVERIFY(setMode(secrets, 0640));
        QVERIFY(setMode(folder + QStringLiteral("/notes.txt"), 0644));

        std::unique_ptr<HeadlessApp> app = start(home);
        QVERIFY(app);
        QCOMPARE(modeOf(folder), 0700u);
        QCOMPARE(modeOf(prefs), 0600u);
        QCOMPARE(modeOf(secrets), 0600u);
        QCOMPARE(modeOf(folder + QStringLiteral("/notes.txt")), 0644u);
        // The code read from the file it tightened is the one in force.
        QVERIFY2(app->output().contains(QStringLiteral("Pairing code: 482913")),
            qPrintable(app->output()));
        QCOMPARE(app->stop(SIGTERM), 0);
        const QString said = app->output();
        QCOMPARE(said.count(kTightened), 1);
        QVERIFY2(said.contains(QStringLiteral("made %1 private (was 0755) and ").arg(folder)),
            qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("tolvane.conf (was 0644)")), qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("secrets (was 0640)")), qPrintable(said));

        // Nothing left to tighten: nothing said.
        app = start(home);
        QVERIFY(app);
        QCOMPARE(app->stop(SIGTERM), 0);
        QVERIFY2(!app->output().contains(kTightened), qPrintable(app->output()));
    }

    void freshStartIsPrivate()
    {
        TestHome home;
        // A umask that would let everyone read new files must not matter: the app takes this
        // one over when it starts.
        const mode_t before = ::umask(0);
        std::unique_ptr<HeadlessApp> app = start(home);
        ::umask(before);
        QVERIFY(app);
        const QString folder = home.path() + QLatin1Char('/') + kFolder;
        QCOMPARE(modeOf(folder), 0700u);
        QCOMPARE(modeOf(folder + QStringLiteral("/tolvane.conf")), 0600u);
        QCOMPARE(app->stop(SIGTERM), 0);
        QVERIFY2(!app->output().contains(kTightened), qPrintable(app->output()));
    }

    void leftoversOfCutWritesAreRemoved()
    {
        TestHome home;
        const QString folder = home.path() + QLatin1Char('/') + kFolder;
        const QString state = home.dirs().stateHome + QStringLiteral("/tolvane");
        const QStringList leftovers {folder + QStringLiteral("/.tolvane.conf.tmp-x"),
            folder + QStringLiteral("/.secrets.tmp-y"),
            state + QStringLiteral("/.devices.json.tmp-3k9z")};
        // A write going on in another process holds its file; one just made may not yet.
        const QString held = folder + QStringLiteral("/.computers.json.tmp-z");
        const QString young = folder + QStringLiteral("/.tolvane.conf.tmp-new");
        // Names Tolvane's writes never make.
        const QStringList others {folder + QStringLiteral("/notes.tmp-x"),
            folder + QStringLiteral("/.tolvane.conf.tmp-UPPER"),
            state + QStringLiteral("/notes.tmp-x")};
        for (const QString &path : leftovers + others + QStringList {held, young}) {
            QVERIFY(home.write(QDir(home.path()).relativeFilePath(path), "half a write"));
            if (path != young)
                QVERIFY(age(path, 3600));
        }
        const int writer = ::open(QFile::encodeName(held).constData(), O_WRONLY | O_CLOEXEC);
        QVERIFY(writer >= 0);
        const auto closeWriter = qScopeGuard([writer] { ::close(writer); });
        QVERIFY(::flock(writer, LOCK_EX | LOCK_NB) == 0);

        std::unique_ptr<HeadlessApp> app = start(home);
        QVERIFY(app);
        for (const QString &path : leftovers)
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
        for (const QString &path : others + QStringList {held, young})
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        QCOMPARE(app->stop(SIGTERM), 0);
    }

    void unusableListIsSaidOncePerCause()
    {
        TestHome home;
        const QString list = ComputerList::path(home.dirs().configHome);
        const QByteArray garbage = "{\"computers\": [{\"address\": \"buildbox\"";
        QVERIFY(home.write(kFolder + QStringLiteral("/computers.json"), garbage));

        // Every read of the list is logged at debug level, so the test sees the reads that
        // must not repeat the warning.
        std::unique_ptr<HeadlessApp> app = start(home, QStringLiteral("tolvane.remote.debug=true"));
        QVERIFY(app);
        const QString notAList = QStringLiteral("it is not a list of computers");
        const QString again = QStringLiteral("still cannot be used");
        QVERIFY2(app->waitForCount(notAList, 1), qPrintable(app->output()));
        // Written again as it was, and something new beside it: read again, said no more.
        QVERIFY(home.write(kFolder + QStringLiteral("/computers.json"), garbage));
        QVERIFY2(app->waitForCount(again, 1), qPrintable(app->output()));
        QVERIFY(home.write(kFolder + QStringLiteral("/notes.txt"), "mine\n"));
        QVERIFY2(app->waitForCount(again, 2), qPrintable(app->output()));
        QCOMPARE(warnings(app->output(), notAList), 1);
        QCOMPARE(QFile(list).size(), garbage.size());

        // Another cause is news: said once in turn. Put in place by a rename, as an editor does.
        const QString large = list + QStringLiteral(".new");
        {
            QFile file(large);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write("{\"computers\": [") > 0);
            QVERIFY(file.resize(52LL * 1024 * 1024));
        }
        const QByteArray digest = digestOf(large);
        QVERIFY(::rename(QFile::encodeName(large).constData(), QFile::encodeName(list).constData())
            == 0);
        const QString tooLarge = QStringLiteral("it is larger than 1 MB");
        QVERIFY2(app->waitForCount(tooLarge, 1), qPrintable(app->output()));
        const qsizetype reads = app->output().count(again);
        QVERIFY(home.write(kFolder + QStringLiteral("/more notes.txt"), "mine\n"));
        QVERIFY2(app->waitForCount(again, reads + 1), qPrintable(app->output()));
        QCOMPARE(app->stop(SIGTERM), 0);
        QCOMPARE(warnings(app->output(), tooLarge), 1);
        QCOMPARE(warnings(app->output(), notAList), 1);
        QCOMPARE(QFile(list).size(), 52LL * 1024 * 1024);
        QCOMPARE(digestOf(list), digest);
    }
};

QTEST_GUILESS_MAIN(TestConfigFolder)
#include "tst_configfolder.moc"
