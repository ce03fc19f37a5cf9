#include "platform/secretstore.h"

#include "base/later.h"
#include "platform/filedescriptor.h"
#include "platform/filelock.h"
#include "platform/logcategories.h"
#include "platform/safefile.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPointer>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file of pairing codes is a few hundred bytes; anything this large is not ours.
constexpr qint64 kMaxFileBytes = 1024 * 1024;
constexpr std::chrono::milliseconds kDefaultTimeout {5000};

QString keyringName()
{
    return QStringLiteral("keyring");
}
QString fileName()
{
    return QStringLiteral("file");
}

// What the keyring said to one request.
struct KeyringAnswer
{
    enum Kind { Done, NotFound, Unavailable };
    Kind kind = Unavailable;
    QString secret; // of a read that found one
    QString why; // why the keyring is unavailable, for the debug log
};

KeyringAnswer answerOf(QKeychain::Job *job)
{
    switch (job->error()) {
    case QKeychain::NoError: {
        const auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(job);
        return {KeyringAnswer::Done, read ? read->textData() : QString(), {}};
    }
    case QKeychain::EntryNotFound:
        return {KeyringAnswer::NotFound, {}, {}};
    default:
        // No bus, no Secret Service, a locked or refusing keyring: none of them can keep a
        // secret for us now, and the file can.
        return {KeyringAnswer::Unavailable, {}, job->errorString()};
    }
}

// Jobs the keyring did not answer in time. QtKeychain runs its jobs one after the other, so
// every later job would wait behind such a one: until they have all ended, the keyring counts
// as unavailable at once instead of costing each request the whole time-out again.
QList<QPointer<QKeychain::Job>> &abandonedJobs()
{
    static QList<QPointer<QKeychain::Job>> jobs;
    return jobs;
}

bool keyringStuck()
{
    QList<QPointer<QKeychain::Job>> &jobs = abandonedJobs();
    jobs.removeIf([](const QPointer<QKeychain::Job> &job) { return job.isNull(); });
    return !jobs.isEmpty();
}

// The fallback file as read: its secrets, or why it was not taken (never its contents).
struct FileContents
{
    QJsonObject secrets;
    std::optional<QString> refusal;
};

FileContents loadFile(const QString &path)
{
    FileContents contents;
    // Non-blocking, so that a FIFO put in its place cannot hang the caller.
    const FileDescriptor fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.isValid()) {
        if (errno != ENOENT)
            contents.refusal = SafeFile::describe(errno);
        return contents;
    }
    struct stat info
    {
    };
    if (::fstat(fd.get(), &info) != 0) {
        contents.refusal = SafeFile::describe(errno);
        return contents;
    }
    // Checked on the very file opened: secrets that others could have read are no longer
    // secret, and a file someone else owns may hold secrets of their choosing.
    if (!S_ISREG(info.st_mode))
        contents.refusal = QStringLiteral("not a regular file");
    else if (info.st_uid != ::geteuid())
        contents.refusal = QStringLiteral("owned by another user");
    else if ((info.st_mode & 077) != 0)
        contents.refusal = QStringLiteral("open to other users (mode %1)")
                               .arg(unsigned(info.st_mode & 0777), 4, 8, QLatin1Char('0'));
    else if (info.st_size > kMaxFileBytes)
        contents.refusal = QStringLiteral("too large");
    if (contents.refusal)
        return contents;

    QByteArray bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            contents.refusal = SafeFile::describe(errno);
            return contents;
        }
        if (got == 0)
            break;
        bytes.append(buffer, got);
        // The file may have grown since fstat.
        if (bytes.size() > kMaxFileBytes) {
            contents.refusal = QStringLiteral("too large");
            return contents;
        }
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        // The parser's message may quote the file; only where it failed is safe to tell.
        contents.refusal = QStringLiteral("not a JSON object");
        return contents;
    }
    const QJsonObject all = document.object();
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (it.value().isString())
            contents.secrets.insert(it.key(), it.value());
    }
    return contents;
}

std::optional<QString> saveFile(const QString &path, const QJsonObject &secrets)
{
    const QByteArray encoded = QFile::encodeName(path);
    if (secrets.isEmpty()) {
        // No file is better than an empty one: nothing to find, nothing to guard.
        if (::unlink(encoded.constData()) != 0 && errno != ENOENT)
            return SafeFile::describe(errno);
        return std::nullopt;
    }
    if (auto failure = SafeFile::makePrivateFolder(QFileInfo(path).absolutePath()))
        return failure;
    // A replacement keeps the owner of the file it replaces where it can (root), which would
    // leave ours refused; a file someone else owns goes first.
    struct stat info
    {
    };
    if (::stat(encoded.constData(), &info) == 0 && S_ISREG(info.st_mode)
        && info.st_uid != ::geteuid() && ::unlink(encoded.constData()) != 0)
        return SafeFile::describe(errno);
    // The temporary file is 0600 from its creation, whatever the umask.
    return SafeFile::write(path, QJsonDocument(secrets).toJson(QJsonDocument::Compact), 0600u);
}

QKeychain::Job *startJob(QKeychain::Job *job, const QString &key)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->start();
    return job;
}

// The keyring took a secret after its time was up, when the file had already stood in for it:
// one of the two copies goes, and the one left is the newest. A secret removed since goes from
// the keyring too; one written since follows the late one into the keyring.
void reconcileLateWrite(
    const QString &service, const QString &path, const QString &key, const QString &lateSecret)
{
    const FileContents contents = loadFile(path);
    if (contents.refusal)
        return;
    const QJsonValue inFile = contents.secrets.value(key);
    if (!inFile.isString()) {
        startJob(new QKeychain::DeletePasswordJob(service), key);
        qCDebug(lcPlatform) << "secret" << key << "removed from the keyring, as from the file";
        return;
    }
    const QString current = inFile.toString();
    const auto leaveFile = [path, key, current]() {
        const FileLock lock(FileLock::pathFor(path));
        if (!lock.isHeld()) {
            qCWarning(lcPlatform) << "secret" << key
                                  << "stays in the secrets file as well:" << lock.failure();
            return;
        }
        FileContents now = loadFile(path);
        if (now.refusal || now.secrets.value(key) != QJsonValue(current))
            return;
        now.secrets.remove(key);
        if (auto failure = saveFile(path, now.secrets))
            qCWarning(lcPlatform) << "secret" << key
                                  << "stays in the secrets file as well:" << *failure;
        else
            qCDebug(lcPlatform) << "secret" << key << "moved to the keyring";
    };
    if (current == lateSecret) {
        leaveFile();
        return;
    }
    auto *job = new QKeychain::WritePasswordJob(service);
    job->setTextData(current);
    QObject::connect(job, &QKeychain::Job::finished, job, [leaveFile](QKeychain::Job *done) {
        if (done->error() == QKeychain::NoError)
            leaveFile();
    });
    startJob(job, key);
}

// A keyring job of `Job`'s kind for the secret `key` of `service`.
template <typename Job> Job *keyJob(const QString &service, const QString &key)
{
    auto *job = new Job(service);
    job->setKey(key);
    return job;
}

template <typename T, typename Start> T waitFor(Start start)
{
    QEventLoop loop;
    T result {};
    bool answered = false;
    start(&loop, [&](T value) {
        result = std::move(value);
        answered = true;
        loop.quit();
    });
    if (!answered)
        loop.exec();
    return result;
}

} // namespace

class SecretStore::Private
{
public:
    Private(SecretStore *store, const QString &service, const QString &fallbackFile)
        : q(store)
        , service(service)
        , fallbackFile(fallbackFile)
    {
    }

    // Runs the job `make` returns, or answers Unavailable at once when the keyring is stuck.
    // `then` runs once, unless the store goes first; `late` runs if the job ends after all
    // once its time is up.
    void askKeyring(const std::function<QKeychain::Job *()> &make,
        std::function<void(KeyringAnswer)> then, std::function<void(QKeychain::Job *)> late);

    FileContents load();
    std::optional<QString> keepInFile(const QString &key, const QString &secret);
    std::optional<QString> forgetInFile(const QString &key);

    SecretStore *q;
    QString service;
    QString fallbackFile;
    QString lastBackend;
    std::chrono::milliseconds timeout = kDefaultTimeout;
    bool warnedRefusal = false;
};

void SecretStore::Private::askKeyring(const std::function<QKeychain::Job *()> &make,
    std::function<void(KeyringAnswer)> then, std::function<void(QKeychain::Job *)> late)
{
    if (keyringStuck()) {
        then({KeyringAnswer::Unavailable, {},
            QStringLiteral("an earlier request is still unanswered")});
        return;
    }
    QKeychain::Job *job = make();
    job->setAutoDelete(true);
    // Its fallback is a settings file in the clear; ours is the 0600 file.
    job->setInsecureFallback(false);

    // The timer is the store's: when the store goes, so do the answers.
    auto *timer = new QTimer(q);
    timer->setSingleShot(true);
    auto settled = std::make_shared<bool>(false);
    QObject::connect(
        job, &QKeychain::Job::finished, timer, [settled, timer, then](QKeychain::Job *finished) {
            if (*settled)
                return;
            *settled = true;
            timer->deleteLater();
            then(answerOf(finished));
        });
    const QPointer<QKeychain::Job> watched(job);
    const auto limit = timeout;
    QObject::connect(
        timer, &QTimer::timeout, timer, [settled, timer, then, late, watched, limit]() {
            if (*settled)
                return;
            *settled = true;
            timer->deleteLater();
            if (watched) {
                abandonedJobs().append(watched);
                if (late)
                    QObject::connect(watched.data(), &QKeychain::Job::finished, watched.data(),
                        [late](QKeychain::Job *finished) { late(finished); });
            }
            then({KeyringAnswer::Unavailable, {},
                QStringLiteral("no answer within %1 ms").arg(limit.count())});
        });
    timer->start(timeout);
    job->start();
}

FileContents SecretStore::Private::load()
{
    FileContents contents = loadFile(fallbackFile);
    if (contents.refusal && !warnedRefusal) {
        warnedRefusal = true;
        qCWarning(lcPlatform).noquote() << QStringLiteral("not using the secrets file %1: %2")
                                               .arg(fallbackFile, *contents.refusal);
    }
    return contents;
}

// Both take the file's lock around their read and their write: another process (a second
// `tolvane --add-computer`) may change the file in between, and its change would be lost.
std::optional<QString> SecretStore::Private::keepInFile(const QString &key, const QString &secret)
{
    const auto refusal = [this](const QString &why) {
        return SecretStore::tr("Cannot keep the secret in %1: %2").arg(fallbackFile, why);
    };
    // The lock file goes beside the secrets, in a folder only this user may enter.
    if (auto failure = SafeFile::makePrivateFolder(QFileInfo(fallbackFile).absolutePath()))
        return refusal(*failure);
    const FileLock lock(FileLock::pathFor(fallbackFile));
    if (!lock.isHeld())
        return refusal(lock.failure());
    // A refused file counts as empty and is replaced by a private one.
    FileContents contents = load();
    contents.secrets.insert(key, secret);
    if (auto failure = saveFile(fallbackFile, contents.secrets))
        return refusal(*failure);
    return std::nullopt;
}

std::optional<QString> SecretStore::Private::forgetInFile(const QString &key)
{
    // Nothing to forget needs no lock, nor a folder that can be written.
    if (!load().secrets.contains(key))
        return std::nullopt;
    const auto refusal = [this](const QString &why) {
        return SecretStore::tr("Cannot remove the secret from %1: %2").arg(fallbackFile, why);
    };
    const FileLock lock(FileLock::pathFor(fallbackFile));
    if (!lock.isHeld())
        return refusal(lock.failure());
    FileContents contents = load();
    if (!contents.secrets.contains(key))
        return std::nullopt;
    contents.secrets.remove(key);
    if (auto failure = saveFile(fallbackFile, contents.secrets))
        return refusal(*failure);
    return std::nullopt;
}

QString SecretStore::fallbackPath(const QString &configHome)
{
    return configHome + QStringLiteral("/tolvane/secrets");
}

SecretStore::SecretStore(const QString &service, const QString &fallbackFile, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this, service, fallbackFile))
{
}

SecretStore::~SecretStore() = default;

std::unique_ptr<SecretStore> SecretStore::forTolvane(const QString &configHome)
{
    return std::make_unique<SecretStore>(QStringLiteral("Tolvane"), fallbackPath(configHome));
}

void SecretStore::read(
    const QString &key, QObject *context, std::function<void(std::optional<QString>)> done)
{
    const auto reply = Later::answer(context ? context : this, std::move(done));
    if (key.isEmpty()) {
        reply(std::nullopt);
        return;
    }
    const QString service = d->service;
    d->askKeyring(
        [service, key]() -> QKeychain::Job * {
            return keyJob<QKeychain::ReadPasswordJob>(service, key);
        },
        [this, key, reply](KeyringAnswer answer) {
            if (answer.kind == KeyringAnswer::Done) {
                d->lastBackend = keyringName();
                qCDebug(lcPlatform) << "secret" << key << "read from the keyring";
                reply(answer.secret);
                return;
            }
            if (answer.kind == KeyringAnswer::Unavailable)
                qCDebug(lcPlatform) << "keyring unavailable:" << answer.why;
            // Kept in the file while the keyring was away, or the keyring never was.
            const QJsonValue inFile = d->load().secrets.value(key);
            if (inFile.isString()) {
                d->lastBackend = fileName();
                qCDebug(lcPlatform) << "secret" << key << "read from the file";
                reply(inFile.toString());
                return;
            }
            d->lastBackend = answer.kind == KeyringAnswer::NotFound ? keyringName() : fileName();
            reply(std::nullopt);
        },
        {});
}

void SecretStore::write(const QString &key, const QString &secret, QObject *context,
    std::function<void(std::optional<QString>)> done)
{
    const auto reply = Later::answer(context ? context : this, std::move(done));
    if (key.isEmpty()) {
        reply(tr("A secret needs a name."));
        return;
    }
    const QString service = d->service;
    const QString path = d->fallbackFile;
    d->askKeyring(
        [service, key, secret]() -> QKeychain::Job * {
            auto *job = keyJob<QKeychain::WritePasswordJob>(service, key);
            job->setTextData(secret);
            return job;
        },
        [this, key, secret, reply](KeyringAnswer answer) {
            if (answer.kind == KeyringAnswer::Done) {
                d->lastBackend = keyringName();
                qCDebug(lcPlatform) << "secret" << key << "kept in the keyring";
                // One place for each secret: an older one in the file would only mislead.
                if (auto failure = d->forgetInFile(key))
                    qCWarning(lcPlatform)
                        << "an older secret" << key << "stays in the secrets file:" << *failure;
                reply(std::nullopt);
                return;
            }
            qCDebug(lcPlatform) << "keyring unavailable:" << answer.why;
            d->lastBackend = fileName();
            std::optional<QString> failure = d->keepInFile(key, secret);
            if (!failure)
                qCDebug(lcPlatform) << "secret" << key << "kept in the file";
            reply(failure);
        },
        [service, path, key, secret](QKeychain::Job *job) {
            if (job->error() == QKeychain::NoError)
                reconcileLateWrite(service, path, key, secret);
        });
}

void SecretStore::remove(
    const QString &key, QObject *context, std::function<void(std::optional<QString>)> done)
{
    const auto reply = Later::answer(context ? context : this, std::move(done));
    if (key.isEmpty()) {
        reply(tr("A secret needs a name."));
        return;
    }
    const QString service = d->service;
    d->askKeyring(
        [service, key]() -> QKeychain::Job * {
            return keyJob<QKeychain::DeletePasswordJob>(service, key);
        },
        [this, key, reply](KeyringAnswer answer) {
            if (answer.kind == KeyringAnswer::Unavailable)
                qCDebug(lcPlatform) << "keyring unavailable:" << answer.why;
            d->lastBackend = answer.kind == KeyringAnswer::Unavailable ? fileName() : keyringName();
            std::optional<QString> failure = d->forgetInFile(key);
            if (!failure)
                qCDebug(lcPlatform) << "secret" << key << "removed";
            reply(failure);
        },
        {});
}

QString SecretStore::lastBackend() const
{
    return d->lastBackend;
}

void SecretStore::setKeyringTimeout(std::chrono::milliseconds timeout)
{
    d->timeout = timeout;
}

std::optional<QString> SecretStore::readNow(const QString &key)
{
    return waitFor<std::optional<QString>>(
        [&](QObject *context, std::function<void(std::optional<QString>)> done) {
            read(key, context, std::move(done));
        });
}

std::optional<QString> SecretStore::writeNow(const QString &key, const QString &secret)
{
    return waitFor<std::optional<QString>>(
        [&](QObject *context, std::function<void(std::optional<QString>)> done) {
            write(key, secret, context, std::move(done));
        });
}

std::optional<QString> SecretStore::removeNow(const QString &key)
{
    return waitFor<std::optional<QString>>(
        [&](QObject *context, std::function<void(std::optional<QString>)> done) {
            remove(key, context, std::move(done));
        });
}
