/*
 * Exercises a store for secrets that prefers the desktop keyring and falls back to a private file,
 * and checks what it leaves behind by other means: reading the file, its mode and owner, and
 * asking the keyring through secret-tool. The tests share one temporary home, the process
 * environment and a list of logged lines. The keyring is started by the first test that asks for
 * it and then stays up, so the tests after that point see both places. Each test registers its
 * secrets, and after each the log is searched for them.
 */
#include "keyringdaemon.h"
#include "privatebus.h"

#include "platform/secretstore.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Passed to the stores under test and used again as the "server" attribute by the secret-tool
// helpers, so both sides look at the same entries.
const QString kService = QStringLiteral("Tolvane");

// Every line logged while the tests run, debug lines included.
QStringList &logLines()
{
    // Grows for the whole run and is never emptied, so a count taken from it only means something
    // as a difference between two moments.
    static QStringList lines;
    return lines;
}

// The handler that was active before initTestCase() put keepLogLine() in its place; kept so that
// lines can be passed on and the handler put back at the end.
QtMessageHandler g_previousHandler = nullptr;

// Keeps the bare message and then hands it on, so that output and the test library's own treatment
// of messages stay as they were.
void keepLogLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    logLines().append(message);
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Follows symbolic links, as stat() does. Nullopt means that the path can't be examined, most
// often because nothing is there.
std::optional<struct stat> statOf(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return info;
}

// Permission bits alone, without the file type: a regular file with st_mode 0100600 gives 0600. A
// failure gives 0xffff, which no masked mode can equal since 07777 is only 4095, so a missing file
// fails a comparison instead of passing by chance.
unsigned modeOf(const QString &path)
{
    const auto info = statOf(path);
    return info ? unsigned(info->st_mode & 07777) : 0xffffu;
}

// Every file under `folder` whose bytes hold `needle`.
QStringList filesHolding(const QString &folder, const QByteArray &needle)
{
    QStringList found;
    // Hidden is needed because the secrets file lies below ".config". Links are left out so that a
    // file is not reported a second time under another name.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // The type is checked before opening: the System filter lets FIFOs and sockets through,
        // and opening a FIFO could block. Files that can't be read are passed over.
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
            continue;
        if (file.readAll().contains(needle))
            found.append(path);
    }
    return found;
}

// Empty when the tool is not on the PATH, which keyringReady() takes as a reason to skip the
// keyring tests.
QString secretTool()
{
    return QStandardPaths::findExecutable(QStringLiteral("secret-tool"));
}

// What the Secret Service holds for `key`, asked through its own reader rather than the store
// under test (QtKeychain's entries carry the attributes user = key, server = service).
std::optional<QByteArray> lookupInKeyring(const QString &key)
{
    QProcess tool;
    tool.start(secretTool(),
        {QStringLiteral("lookup"), QStringLiteral("user"), key, QStringLiteral("server"),
            kService});
    // A paused or stuck keyring would keep the tool waiting, so the wait is bounded. After the
    // kill the process is waited for again, because a QProcess should not be destroyed while its
    // child still runs.
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        tool.waitForFinished(5000);
        return std::nullopt;
    }
    // An entry that isn't there and a lookup that failed both give nullopt; the tool says so
    // through its exit code.
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    // Raw bytes, compared by callers with the UTF-8 form of the secret.
    return tool.readAllStandardOutput();
}

// Puts a secret in the keyring as QtKeychain lays its entries out; the secret goes through
// stdin, never the command line.
bool plantInKeyring(const QString &key, const QString &secret)
{
    QProcess tool;
    tool.start(secretTool(),
        {QStringLiteral("store"), QStringLiteral("--label=planted"), QStringLiteral("user"), key,
            QStringLiteral("server"), kService, QStringLiteral("type"),
            QStringLiteral("plaintext")});
    if (!tool.waitForStarted(10000))
        return false;
    tool.write(secret.toUtf8());
    // The tool reads the secret up to the end of its input, so without closing the channel it
    // would go on waiting.
    tool.closeWriteChannel();
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit
        && tool.exitCode() == 0;
}

// Mixes line breaks, quotes, backslashes, braces and characters outside ASCII, the things that
// JSON escaping or a text conversion could spoil. The length is counted in UTF-16 units, not in
// visible characters.
QString thousandUnusualCharacters()
{
    QString text;
    const QString pieces[] = {QStringLiteral("a\n"), QStringLiteral("\u00e9\u00df"),
        QStringLiteral("\U0001F511"), QStringLiteral("\"\\"), QStringLiteral("\t\r"),
        QStringLiteral("\u9375 "), QStringLiteral("{}")};
    // Each piece is two units long, so 500 pieces give exactly 1000. The last has index 499 % 7 =
    // 2, the key symbol, which ends whole. The cut and the check below keep the result right if a
    // piece of another length is added.
    for (int i = 0; text.size() < 1000; ++i)
        text += pieces[i % std::size(pieces)];
    text.truncate(1000);
    // Not cut in the middle of a surrogate pair.
    if (text.back().isHighSurrogate())
        text.back() = QLatin1Char('x');
    return text;
}

// Shared by the file and the keyring round trips, so that both places face the same secrets.
void addUnusualSecrets()
{
    QTest::addColumn<QString>("secret");
    QTest::newRow("unicode") << QStringLiteral(
        "Gr\u00fc\u00dfe, \u9375 \U0001F511 \u00fcn\u00efc\u00f6d\u00e9");
    QTest::newRow("newlines and quotes") << QStringLiteral(
        "first line\nsecond line\r\n\ttab \"quoted\" \\back\\slash {\"json\": [1]}\n");
    QTest::newRow("1000 characters") << thousandUnusualCharacters();
}

// What stands at the path of the secrets file in refusedFile(): wrong permissions, wrong contents,
// wrong owner, or something that is no regular file.
enum class Refused {
    GroupReadable,
    OthersReadable,
    Garbage,
    NotAnObject,
    TooLarge,
    Fifo,
    Folder,
    AnotherUsers
};

} // namespace

// The store against the real things: no bus at all first (the file stands in), then a
// gnome-keyring-daemon of its own on a private bus. The order matters: a process keeps the
// first session bus it reaches, so the tests without a bus come first.
class TestSecretStore : public QObject
{
    Q_OBJECT
private:
    // Home of everything the tests write. As the first member it is destroyed last, after the
    // keyring daemon and the bus that were started for it.
    QTemporaryDir m_home;
    QString m_configHome;
    // The secrets the running test uses; none may show in any log line.
    QStringList m_secrets;
    // Declared before the keyring, which is built on it: members go in reverse order, so the
    // daemon ends while its bus is still there.
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<KeyringDaemon> m_keyring;
    // Why the keyring can't be used. Empty with no m_keyring means not tried yet; once set it
    // stays, so a failed start is not repeated by each test.
    QString m_keyringProblem;

    QString secretsFile() const { return SecretStore::fallbackPath(m_configHome); }

    // Registers a secret for the search in cleanup() and returns it, so that a literal can be
    // wrapped where it is used. It has to run before the store sees the secret, or a test that
    // ends early would leave it unchecked.
    QString used(const QString &secret)
    {
        m_secrets.append(secret);
        return secret;
    }

    // Reads the file without the store. A missing file, broken JSON and JSON that is no object all
    // give an empty object, so "does not contain" also holds when there is no file.
    QJsonObject fileContents() const
    {
        QFile file(secretsFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // Puts a fallback file in place behind the store's back. An empty object works too, since its
    // JSON still has bytes to write.
    bool plantFile(const QJsonObject &secrets, unsigned mode = 0600) const
    {
        QDir().mkpath(QFileInfo(secretsFile()).absolutePath());
        QFile file(secretsFile());
        // The mode is set by chmod() after writing, so it is exact whatever the umask is; the
        // flush before it brings out write errors that would otherwise wait until the file is
        // closed.
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(QJsonDocument(secrets).toJson()) > 0 && file.flush()
            && ::chmod(QFile::encodeName(secretsFile()).constData(), mode) == 0;
    }

    int refusalWarnings() const
    {
        int count = 0;
        // Adds one for a line that has both the phrase and this file's path. The phrase must match
        // the store's wording, or the count stays at zero.
        for (const QString &line : logLines())
            count += line.contains(QStringLiteral("not using the secrets file"))
                && line.contains(secretsFile());
        return count;
    }

    // Starts the private bus and the keyring on first use; why not, when they cannot start.
    bool keyringReady()
    {
        // A start that was tried is answered from memory, good or bad.
        if (m_keyring || !m_keyringProblem.isEmpty())
            return m_keyringProblem.isEmpty();
        if (secretTool().isEmpty()) {
            m_keyringProblem = QStringLiteral("secret-tool (libsecret-tools) is not installed");
            return false;
        }
        m_bus = std::make_unique<PrivateBus>();
        if (!m_bus->isValid()) {
            m_keyringProblem = m_bus->error();
            return false;
        }
        // Must be set before the daemon and the first store that should find the bus. It stays
        // set, so from here on no later test runs without a bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toUtf8());
        m_keyring = std::make_unique<KeyringDaemon>(*m_bus, m_home.path());
        // m_keyring is set even when the daemon failed, which is why the answer rests on the
        // problem text and not on the pointer.
        if (!m_keyring->isValid())
            m_keyringProblem = m_keyring->error();
        return m_keyringProblem.isEmpty();
    }

private Q_SLOTS:
    // Moves the whole process into the temporary home. This has to be complete before a store is
    // made, since libraries may read these variables once and keep what they found.
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Only named here, not created: the first file test checks that the store makes its own
        // folder.
        m_configHome = m_home.path() + QStringLiteral("/.config");
        const QString runtime = m_home.path() + QStringLiteral("/runtime");
        QVERIFY(QDir().mkpath(runtime));
        // The runtime folder is expected to be open to its user alone, and mkpath() follows the
        // umask instead.
        QVERIFY(::chmod(QFile::encodeName(runtime).constData(), 0700) == 0);
        // Nothing reaches this user's own keyring, bus or desktop.
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome));
        qputenv(
            "XDG_DATA_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/.local/share")));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        // Besides the bus and the displays, these are the variables that tell which desktop is
        // running, which QtKeychain goes by in choosing a wallet. Without them the result doesn't
        // depend on the desktop the tests are started from.
        for (const char *name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY",
                 "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID",
                 "KDE_FULL_SESSION", "KDE_SESSION_VERSION"})
            qunsetenv(name);
        // Debug lines of the store's own categories are normally easy to have switched off; with
        // them off, a secret in one would go unnoticed.
        QLoggingCategory::setFilterRules(QStringLiteral("tolvane.*=true"));
        g_previousHandler = qInstallMessageHandler(keepLogLine);
    }

    // Restores the earlier handler, so that messages after the tests no longer go through
    // keepLogLine().
    void cleanupTestCase() { qInstallMessageHandler(g_previousHandler); }

    void init()
    {
        // Each test starts without a fallback file, whatever the last one left there.
        const QString path = secretsFile();
        // The folder case of refusedFile() leaves a directory, which QFile::remove() can't delete.
        // A link to a folder is removed as a link, so its target is left alone. The keyring is not
        // emptied here: tests that put entries there remove them.
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }

    // Runs after every test and data row and searches the whole log so far, not just this test's
    // lines. The failure message leaves the secret out, so it does not print what it complains
    // about.
    void cleanup()
    {
        for (const QString &secret : std::as_const(m_secrets)) {
            for (const QString &line : std::as_const(logLines()))
                QVERIFY2(!line.contains(secret), "a secret was logged");
        }
        m_secrets.clear();
    }

    // The path is worked out from the folder passed in; nothing has to exist there.
    void fallbackPathIsInTheConfigFolder()
    {
        QCOMPARE(SecretStore::fallbackPath(QStringLiteral("/home/ada/.config")),
            QStringLiteral("/home/ada/.config/tolvane/secrets"));
    }

    void withoutABusTheFileKeepsSecretsPrivately()
    {
        // The folder's mode is checked further down, and that says something about the store only
        // if the store created the folder.
        QVERIFY(!QFileInfo::exists(QFileInfo(secretsFile()).absolutePath()));
        const QString first = used(QStringLiteral("pairing-code-4417-alpha"));
        const QString second = used(QStringLiteral("pairing-code-9021-bravo"));
        SecretStore store(kService, secretsFile());
        {
            // A umask that would let others read new files must not matter.
            const mode_t before = ::umask(0);
            // A failing QCOMPARE returns from the test at once; the guard puts the umask back then
            // as well, so later tests don't run with 0.
            const auto restore = qScopeGuard([before] { ::umask(before); });
            QCOMPARE(store.writeNow(QStringLiteral("laptop"), first), std::nullopt);
            QCOMPARE(store.writeNow(QStringLiteral("desktop"), second), std::nullopt);
        }
        QCOMPARE(store.lastBackend(), QStringLiteral("file"));
        QCOMPARE(modeOf(secretsFile()), 0600u);
        QCOMPARE(modeOf(QFileInfo(secretsFile()).absolutePath()), 0700u);
        QCOMPARE(statOf(secretsFile())->st_uid, ::geteuid());
        // Nowhere else in the clear: not in a settings file, not in a temporary file.
        QCOMPARE(filesHolding(m_home.path(), first.toUtf8()), QStringList {secretsFile()});
        QCOMPARE(filesHolding(m_home.path(), second.toUtf8()), QStringList {secretsFile()});

        QCOMPARE(store.readNow(QStringLiteral("laptop")), first);
        QCOMPARE(store.lastBackend(), QStringLiteral("file"));
        // A second store has nothing in memory from the first, so what it finds must have come
        // from the file.
        SecretStore another(kService, secretsFile());
        QCOMPARE(another.readNow(QStringLiteral("desktop")), second);
        QCOMPARE(another.readNow(QStringLiteral("tablet")), std::nullopt);

        QCOMPARE(store.removeNow(QStringLiteral("laptop")), std::nullopt);
        QCOMPARE(store.readNow(QStringLiteral("laptop")), std::nullopt);
        // Removing one key rewrites the file for the others: the second secret has to survive it.
        QCOMPARE(another.readNow(QStringLiteral("desktop")), second);
        QVERIFY(!fileContents().contains(QStringLiteral("laptop")));
        // Searches the raw bytes, so a leftover in a temporary or backup copy would be found too.
        QVERIFY(filesHolding(m_home.path(), first.toUtf8()).isEmpty());
        // The rewrite must not loosen the mode either.
        QCOMPARE(modeOf(secretsFile()), 0600u);

        // Removing what is not there is no failure; the last secret gone, so is the file.
        QCOMPARE(store.removeNow(QStringLiteral("laptop")), std::nullopt);
        QCOMPARE(store.removeNow(QStringLiteral("desktop")), std::nullopt);
        QVERIFY(!QFileInfo::exists(secretsFile()));
        // A file that is gone reads as "no such secret", also for a store that used it before.
        QCOMPARE(another.readNow(QStringLiteral("desktop")), std::nullopt);
    }

    void unusualSecretsRoundTripThroughTheFile_data() { addUnusualSecrets(); }
    void unusualSecretsRoundTripThroughTheFile()
    {
        QFETCH(QString, secret);
        used(secret);
        SecretStore store(kService, secretsFile());
        QCOMPARE(store.writeNow(QStringLiteral("odd"), secret), std::nullopt);
        QCOMPARE(store.lastBackend(), QStringLiteral("file"));
        // Parsed by Qt directly, so a mistake that the store makes in writing and undoes in
        // reading would still show.
        QCOMPARE(fileContents().value(QStringLiteral("odd")).toString(), secret);
        SecretStore another(kService, secretsFile());
        QCOMPARE(another.readNow(QStringLiteral("odd")), secret);
    }

    // "replaceable" tells whether a later write may put a fresh file in place of the refused one.
    // Where the path holds a FIFO or a folder, the write has to fail instead.
    void refusedFile_data()
    {
        QTest::addColumn<Refused>("kind");
        QTest::addColumn<bool>("replaceable");
        QTest::newRow("group-readable") << Refused::GroupReadable << true;
        QTest::newRow("readable by others") << Refused::OthersReadable << true;
        QTest::newRow("garbage") << Refused::Garbage << true;
        QTest::newRow("JSON but not an object") << Refused::NotAnObject << true;
        QTest::newRow("too large") << Refused::TooLarge << true;
        QTest::newRow("another user's") << Refused::AnotherUsers << true;
        QTest::newRow("a FIFO") << Refused::Fifo << false;
        QTest::newRow("a folder") << Refused::Folder << false;
    }

    // Plants something unfit, reads twice, then writes. Reading must find nothing though the
    // planted secret is mostly there to be found, and writing must either start afresh or fail
    // with a reason.
    void refusedFile()
    {
        QFETCH(Refused, kind);
        QFETCH(bool, replaceable);
        const QString planted = used(QStringLiteral("planted-secret-3301"));
        const QJsonObject secrets {{QStringLiteral("laptop"), planted}};
        const QByteArray path = QFile::encodeName(secretsFile());
        // plantFile() makes the folder itself, but the FIFO and folder cases don't go through it.
        QVERIFY(QDir().mkpath(QFileInfo(secretsFile()).absolutePath()));
        switch (kind) {
        case Refused::GroupReadable:
            QVERIFY(plantFile(secrets, 0640));
            break;
        case Refused::OthersReadable:
            QVERIFY(plantFile(secrets, 0604));
            break;
        case Refused::Garbage:
            // The file is first made properly with mode 0600, and truncating it later keeps that
            // mode. So the contents are the only reason left for a refusal; the next two cases do
            // the same.
            QVERIFY(plantFile(secrets));
            {
                QFile file(secretsFile());
                QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                // The length has to be given because the first byte is zero and would end the
                // literal. It counts 2 bytes of rubbish and the 12 of {"laptop": " with its quotes
                // and blank.
                file.write(QByteArray("\x00\xff{\"laptop\": \"", 14) + planted.toUtf8());
            }
            break;
        case Refused::NotAnObject: {
            QVERIFY(plantFile({}));
            QFile file(secretsFile());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Well-formed JSON with the planted secret in it, but as an array, so there are no
            // keys to look up.
            file.write(QJsonDocument(QJsonArray {planted}).toJson());
            break;
        }
        case Refused::TooLarge: {
            QVERIFY(plantFile({}));
            QFile file(secretsFile());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Valid JSON, only far larger than any file of pairing codes.
            file.write(
                "{\"laptop\": \"" + planted.toUtf8() + "\"" + QByteArray(2 << 20, ' ') + "}");
            break;
        }
        case Refused::AnotherUsers:
            // The other cases need no special rights, so only this row is skipped for an ordinary
            // user.
            if (::geteuid() != 0)
                QSKIP("giving a file to another user needs root");
            QVERIFY(plantFile(secrets));
            QVERIFY(::chown(path.constData(), 65534, 65534) == 0);
            break;
        case Refused::Fifo:
            // Nothing ever writes to it, so a store that opened it in the ordinary way would hang
            // here.
            QVERIFY(::mkfifo(path.constData(), 0600) == 0);
            break;
        case Refused::Folder:
            QVERIFY(QDir().mkpath(secretsFile()));
            break;
        }
        // Taken for each row, because the warnings of earlier rows are still in the list.
        const int warningsBefore = refusalWarnings();

        SecretStore store(kService, secretsFile());
        QCOMPARE(store.readNow(QStringLiteral("laptop")), std::nullopt);
        // The second read is what shows that the warning is not repeated.
        QCOMPARE(store.readNow(QStringLiteral("laptop")), std::nullopt);
        // Said once, with the path and without the contents (cleanup checks every line).
        QCOMPARE(refusalWarnings(), warningsBefore + 1);

        const QString fresh = used(QStringLiteral("fresh-secret-7788"));
        const std::optional<QString> failure = store.writeNow(QStringLiteral("desktop"), fresh);
        if (!replaceable) {
            QVERIFY(failure.has_value());
            // The reason is meant to be shown to someone, so it must not carry the secret that
            // could not be kept.
            QVERIFY(!failure->contains(fresh));
            // A failed write leaves nothing behind that a read could return.
            QCOMPARE(store.readNow(QStringLiteral("desktop")), std::nullopt);
            return;
        }
        // The refused file gives way to a private one of this user's.
        QCOMPARE(failure, std::nullopt);
        QCOMPARE(modeOf(secretsFile()), 0600u);
        QCOMPARE(statOf(secretsFile())->st_uid, ::geteuid());
        SecretStore another(kService, secretsFile());
        QCOMPARE(another.readNow(QStringLiteral("desktop")), fresh);
        // What the refused file held is dropped, not merged into the new one; otherwise a secret
        // from a file that was not accepted would come back through this door.
        QCOMPARE(another.readNow(QStringLiteral("laptop")), std::nullopt);
    }

    // The calls that take a callback: when it runs, on which thread, in which order and how often.
    // The lambdas write to local variables by reference, which works because the test waits for
    // each answer before it ends.
    void doneRunsLaterOnTheCallingThread()
    {
        SecretStore store(kService, secretsFile());
        QObject context;
        int calls = 0;
        QThread *thread = nullptr;
        store.write(QStringLiteral("laptop"), used(QStringLiteral("code-1")), &context,
            [&](std::optional<QString> error) {
                QCOMPARE(error, std::nullopt);
                ++calls;
                thread = QThread::currentThread();
            });
        // Never inside the call itself.
        QCOMPARE(calls, 0);
        // Runs the event loop until the answer has come; without a running loop it would not be
        // delivered.
        QTRY_COMPARE(calls, 1);
        QCOMPARE(thread, QThread::currentThread());

        QStringList reads;
        for (const QString &key : {QStringLiteral("laptop"), QStringLiteral("absent")}) {
            // The context may be null, in which case no object's life limits the answer. The key
            // is copied into the lambda, since the loop variable is gone when the answer arrives.
            store.read(key, nullptr, [&, key](std::optional<QString> found) {
                reads.append(key + QLatin1Char('=') + found.value_or(QStringLiteral("none")));
                ++calls;
            });
        }
        // Still the one answer from the write: neither read has been answered inside its call.
        QCOMPARE(calls, 1);
        // Answered in the order asked, each once: a second answer to the first read would come
        // before the answer to the next.
        QTRY_COMPARE(calls, 3);
        QCOMPARE(
            reads, (QStringList {QStringLiteral("laptop=code-1"), QStringLiteral("absent=none")}));

        // Even an answer known at once (a nameless secret) comes later.
        std::optional<QString> refusal;
        store.write(QString(), QStringLiteral("x"), &context, [&](std::optional<QString> error) {
            refusal = error;
            ++calls;
        });
        QCOMPARE(calls, 3);
        QTRY_COMPARE(calls, 4);
        QVERIFY(refusal.has_value());
    }

    // An answer is dropped when either the context object or the store has gone, while the work
    // asked for is still done. Both halves share one flag, which must stay false to the end.
    void noAnswerOnceTheContextOrTheStoreIsGone()
    {
        SecretStore store(kService, secretsFile());
        bool called = false;
        auto *context = new QObject;
        store.write(QStringLiteral("laptop"), used(QStringLiteral("code-2")), context,
            [&](std::optional<QString>) { called = true; });
        // Deleted before the event loop runs again, so the answer is still outstanding at this
        // moment.
        delete context;
        // The write itself still happens.
        QTRY_COMPARE(store.readNow(QStringLiteral("laptop")), QStringLiteral("code-2"));

        QObject alive;
        // The other way round: the context lives on and the store goes while its read is under
        // way.
        auto *gone = new SecretStore(kService, secretsFile());
        gone->read(
            QStringLiteral("laptop"), &alive, [&](std::optional<QString>) { called = true; });
        delete gone;

        // A later answer of the same kind has come since: the dropped ones, which would have
        // come first, did not.
        QCOMPARE(store.readNow(QStringLiteral("laptop")), QStringLiteral("code-2"));
        QVERIFY(!called);
    }

    // The plain life of a secret with a keyring: written, read by a second store, removed. After
    // each step secret-tool is asked as well, so the store's word is not the only evidence.
    void keyringKeepsSecrets()
    {
        if (!keyringReady())
            QSKIP(qPrintable(QStringLiteral("no keyring: ") + m_keyringProblem));
        const QString secret = used(QStringLiteral("keyring-code-5150-charlie"));
        SecretStore store(kService, secretsFile());
        QCOMPARE(store.writeNow(QStringLiteral("laptop"), secret), std::nullopt);
        QCOMPARE(store.lastBackend(), QStringLiteral("keyring"));
        // The bytes in the keyring are the plain UTF-8 of the secret, with no wrapping of the
        // store's own.
        QCOMPARE(lookupInKeyring(QStringLiteral("laptop")), secret.toUtf8());
        QVERIFY(!fileContents().contains(QStringLiteral("laptop")));
        // In the clear nowhere: the keyring's own file is encrypted.
        QCOMPARE(filesHolding(m_home.path(), secret.toUtf8()), QStringList());

        SecretStore another(kService, secretsFile());
        QCOMPARE(another.readNow(QStringLiteral("laptop")), secret);
        QCOMPARE(another.lastBackend(), QStringLiteral("keyring"));

        QCOMPARE(store.removeNow(QStringLiteral("laptop")), std::nullopt);
        QCOMPARE(store.lastBackend(), QStringLiteral("keyring"));
        QCOMPARE(lookupInKeyring(QStringLiteral("laptop")), std::nullopt);
        QCOMPARE(another.readNow(QStringLiteral("laptop")), std::nullopt);
        // The keyring answered that it has no such entry, and that still counts as its answer:
        // "not found" alone doesn't turn the backend into "file".
        QCOMPARE(another.lastBackend(), QStringLiteral("keyring"));
        QVERIFY(!QFileInfo::exists(secretsFile()));
    }

    // The entry is made by another program with the same attributes, so the store must find
    // entries by those and not by anything it remembers of its own writes.
    void keyringEntriesOfOthersAreRead()
    {
        if (!keyringReady())
            QSKIP(qPrintable(QStringLiteral("no keyring: ") + m_keyringProblem));
        const QString secret = used(QStringLiteral("planted-in-keyring-6262"));
        // Goes in under the key "server", which is also the name of an attribute, so mixing up the
        // two would show.
        QVERIFY(plantInKeyring(QStringLiteral("server"), secret));
        SecretStore store(kService, secretsFile());
        QCOMPARE(store.readNow(QStringLiteral("server")), secret);
        QCOMPARE(store.lastBackend(), QStringLiteral("keyring"));
        // Another service's entry of the same name is not ours.
        SecretStore other(QStringLiteral("Elsewhere"), secretsFile());
        QCOMPARE(other.readNow(QStringLiteral("server")), std::nullopt);
        // Removal too works on an entry that the store never wrote.
        QCOMPARE(store.removeNow(QStringLiteral("server")), std::nullopt);
        QCOMPARE(lookupInKeyring(QStringLiteral("server")), std::nullopt);
    }

    void unusualSecretsRoundTripThroughTheKeyring_data() { addUnusualSecrets(); }
    // The same rows as for the file. The lookup compares bytes, so a change to line ends or a lost
    // last newline would fail.
    void unusualSecretsRoundTripThroughTheKeyring()
    {
        if (!keyringReady())
            QSKIP(qPrintable(QStringLiteral("no keyring: ") + m_keyringProblem));
        QFETCH(QString, secret);
        used(secret);
        SecretStore store(kService, secretsFile());
        QCOMPARE(store.writeNow(QStringLiteral("odd"), secret), std::nullopt);
        QCOMPARE(store.lastBackend(), QStringLiteral("keyring"));
        QCOMPARE(lookupInKeyring(QStringLiteral("odd")), secret.toUtf8());
        SecretStore another(kService, secretsFile());
        QCOMPARE(another.readNow(QStringLiteral("odd")), secret);
        // A secret that the keyring took must leave no file behind, not even an empty one.
        QVERIFY(!QFileInfo::exists(secretsFile()));
    }

    // How the two places work together: a read that finds nothing in the keyring goes on to the
    // file, and a write that the keyring accepts takes the file's copy of that key away.
    void secretKeptInTheFileMeanwhileIsFoundThenMoved()
    {
        if (!keyringReady())
            QSKIP(qPrintable(QStringLiteral("no keyring: ") + m_keyringProblem));
        // Written while the keyring was away.
        const QString earlier = used(QStringLiteral("kept-while-away-1212"));
        const QString other = used(QStringLiteral("other-kept-while-away-3434"));
        QVERIFY(plantFile({{QStringLiteral("laptop"), earlier}, {QStringLiteral("phone"), other}}));
        SecretStore store(kService, secretsFile());
        QCOMPARE(store.readNow(QStringLiteral("laptop")), earlier);
        // The keyring works here, so "file" means that it was asked and had no such key, not that
        // it was out of reach.
        QCOMPARE(store.lastBackend(), QStringLiteral("file"));

        const QString newer = used(QStringLiteral("kept-in-keyring-5656"));
        QCOMPARE(store.writeNow(QStringLiteral("laptop"), newer), std::nullopt);
        QCOMPARE(store.lastBackend(), QStringLiteral("keyring"));
        QCOMPARE(lookupInKeyring(QStringLiteral("laptop")), newer.toUtf8());
        // One place for each secret: the file lost this one and kept the other.
        QCOMPARE(fileContents(), (QJsonObject {{QStringLiteral("phone"), other}}));
        QVERIFY(filesHolding(m_home.path(), earlier.toUtf8()).isEmpty());
        // With the newer secret only in the keyring and the older one gone, the read can't return
        // a stale value.
        QCOMPARE(store.readNow(QStringLiteral("laptop")), newer);
        QCOMPARE(store.lastBackend(), QStringLiteral("keyring"));
        // The second key was not touched by the write and is still served from the file.
        QCOMPARE(store.readNow(QStringLiteral("phone")), other);
        QCOMPARE(store.lastBackend(), QStringLiteral("file"));
        // Keyring entries outlast a test, and later ones use "laptop" again.
        QCOMPARE(store.removeNow(QStringLiteral("laptop")), std::nullopt);
    }

    void removeForgetsBothPlaces()
    {
        if (!keyringReady())
            QSKIP(qPrintable(QStringLiteral("no keyring: ") + m_keyringProblem));
        const QString inKeyring = used(QStringLiteral("both-places-keyring-7878"));
        const QString inFile = used(QStringLiteral("both-places-file-9090"));
        const QString kept = used(QStringLiteral("stays-in-file-1357"));
        SecretStore store(kService, secretsFile());
        // Comes before planting the file, because a write to the keyring would remove the file's
        // copy and leave just one place to test.
        QCOMPARE(store.writeNow(QStringLiteral("laptop"), inKeyring), std::nullopt);
        QVERIFY(plantFile({{QStringLiteral("laptop"), inFile}, {QStringLiteral("phone"), kept}}));
        QCOMPARE(lookupInKeyring(QStringLiteral("laptop")), inKeyring.toUtf8());

        QCOMPARE(store.removeNow(QStringLiteral("laptop")), std::nullopt);
        QCOMPARE(lookupInKeyring(QStringLiteral("laptop")), std::nullopt);
        QCOMPARE(fileContents(), (QJsonObject {{QStringLiteral("phone"), kept}}));
        // Had the removal stopped at the keyring, this read would fall through to the file and
        // bring the secret back.
        QCOMPARE(store.readNow(QStringLiteral("laptop")), std::nullopt);
    }

    // A paused daemon keeps its place on the bus but doesn't answer, unlike a missing one, so only
    // a time-out gets the store further. The test follows one secret from the file back into the
    // keyring after the daemon resumes.
    void unansweredKeyringGivesWayToTheFile()
    {
        if (!keyringReady())
            QSKIP(qPrintable(QStringLiteral("no keyring: ") + m_keyringProblem));
        const QString secret = used(QStringLiteral("while-stuck-2468"));
        SecretStore store(kService, secretsFile());
        store.setKeyringTimeout(1s);
        m_keyring->pause();
        // A comparison that fails returns early; without the guard the daemon would stay paused
        // and the later tests would wait on it.
        auto resume = qScopeGuard([this] { m_keyring->resume(); });

        QElapsedTimer clock;
        clock.start();
        QCOMPARE(store.writeNow(QStringLiteral("laptop"), secret), std::nullopt);
        // The store's time-out, not the bus's own 25 seconds; the upper bound leaves a busy
        // machine room.
        QVERIFY2(clock.elapsed() >= 900 && clock.elapsed() < 15000,
            qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(store.lastBackend(), QStringLiteral("file"));
        QCOMPARE(fileContents().value(QStringLiteral("laptop")).toString(), secret);
        QCOMPARE(modeOf(secretsFile()), 0600u);

        // The keyring still owes its answer: the next request does not wait for it again,
        // though its own time-out is long.
        clock.restart();
        // A separate store, so the knowledge that the keyring is stuck must be shared between
        // stores. Had it waited on its own account, the read would have taken the full 20 s, twice
        // the bound below.
        SecretStore another(kService, secretsFile());
        another.setKeyringTimeout(20s);
        QCOMPARE(another.readNow(QStringLiteral("laptop")), secret);
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(another.lastBackend(), QStringLiteral("file"));
        // Answered without the keyring, and still not inside the call.
        std::optional<QString> found;
        another.read(QStringLiteral("laptop"), nullptr,
            [&](std::optional<QString> secret) { found = secret; });
        // Still empty straight after the call. The event loop has to run before the answer is
        // delivered.
        QCOMPARE(found, std::nullopt);
        QTRY_COMPARE(found, secret);

        // Once it answers, it took the secret after all, and the file's copy goes.
        resume.dismiss();
        m_keyring->resume();
        QTRY_VERIFY_WITH_TIMEOUT(!fileContents().contains(QStringLiteral("laptop")), 10000);
        // Checked after the file has let go of the secret: at no point may it be missing from both
        // places.
        QCOMPARE(lookupInKeyring(QStringLiteral("laptop")), secret.toUtf8());
        QCOMPARE(another.readNow(QStringLiteral("laptop")), secret);
        QCOMPARE(another.lastBackend(), QStringLiteral("keyring"));
        QCOMPARE(store.removeNow(QStringLiteral("laptop")), std::nullopt);
    }

    // Two writes of one key while the keyring is stuck. The first is already on its way to the
    // daemon and can't be called back, so it may land after the second was stored in the file.
    void lateKeyringAnswerDoesNotBringBackAnOlderSecret()
    {
        if (!keyringReady())
            QSKIP(qPrintable(QStringLiteral("no keyring: ") + m_keyringProblem));
        const QString older = used(QStringLiteral("older-while-stuck-1111"));
        const QString newer = used(QStringLiteral("newer-while-stuck-2222"));
        SecretStore store(kService, secretsFile());
        store.setKeyringTimeout(1s);
        m_keyring->pause();
        auto resume = qScopeGuard([this] { m_keyring->resume(); });
        QCOMPARE(store.writeNow(QStringLiteral("laptop"), older), std::nullopt);
        // Replaces the older secret in the file at once; which of them the keyring ends up with is
        // settled only after the resume.
        QCOMPARE(store.writeNow(QStringLiteral("laptop"), newer), std::nullopt);
        QCOMPARE(store.lastBackend(), QStringLiteral("file"));

        resume.dismiss();
        m_keyring->resume();
        // The late write of the older secret does not win: the newer one follows it into the
        // keyring and leaves the file.
        QTRY_VERIFY_WITH_TIMEOUT(!fileContents().contains(QStringLiteral("laptop")), 10000);
        // The order matters: an empty place in the file alone would also fit the wrong outcome,
        // with the older secret in the keyring.
        QCOMPARE(lookupInKeyring(QStringLiteral("laptop")), newer.toUtf8());
        QCOMPARE(store.readNow(QStringLiteral("laptop")), newer);
        QCOMPARE(store.lastBackend(), QStringLiteral("keyring"));
        QCOMPARE(store.removeNow(QStringLiteral("laptop")), std::nullopt);
        QCOMPARE(lookupInKeyring(QStringLiteral("laptop")), std::nullopt);
    }

    // As above, but the key is removed in the meantime. The write that the daemon still holds must
    // not leave the secret in the keyring once it is carried out.
    void lateKeyringAnswerDoesNotBringBackARemovedSecret()
    {
        if (!keyringReady())
            QSKIP(qPrintable(QStringLiteral("no keyring: ") + m_keyringProblem));
        const QString removed = used(QStringLiteral("removed-while-stuck-3333"));
        SecretStore store(kService, secretsFile());
        store.setKeyringTimeout(1s);
        m_keyring->pause();
        auto resume = qScopeGuard([this] { m_keyring->resume(); });
        QCOMPARE(store.writeNow(QStringLiteral("laptop"), removed), std::nullopt);
        // Succeeds though the keyring doesn't answer: the file's copy goes now, and the keyring's
        // has to follow later.
        QCOMPARE(store.removeNow(QStringLiteral("laptop")), std::nullopt);
        QCOMPARE(store.lastBackend(), QStringLiteral("file"));
        QCOMPARE(store.readNow(QStringLiteral("laptop")), std::nullopt);

        // Proof that the keyring has caught up: an entry planted after the resume is seen.
        resume.dismiss();
        m_keyring->resume();
        // Not registered with used(): a secret of one letter would be found in nearly any log line
        // and fail cleanup().
        QVERIFY(plantInKeyring(QStringLiteral("marker"), QStringLiteral("m")));
        QTRY_COMPARE_WITH_TIMEOUT(
            store.readNow(QStringLiteral("marker")), QStringLiteral("m"), 10000);
        // Given time, since the late write may be carried out first and its entry taken away only
        // after that.
        QTRY_COMPARE_WITH_TIMEOUT(lookupInKeyring(QStringLiteral("laptop")), std::nullopt, 10000);
        QCOMPARE(store.readNow(QStringLiteral("laptop")), std::nullopt);
        // "Not found" now comes from the keyring itself, so the store has gone back to asking it.
        QCOMPARE(store.lastBackend(), QStringLiteral("keyring"));
        QCOMPARE(store.removeNow(QStringLiteral("marker")), std::nullopt);
    }
};

// Runs the slots in the order they are declared, which the tests without a bus rely on. It makes a
// QCoreApplication, enough for the event loop that delivers the answers, and needs no display.
QTEST_GUILESS_MAIN(TestSecretStore)
#include "tst_secretstore.moc"
