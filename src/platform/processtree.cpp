#include "platform/processtree.h"

#include "platform/folder.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// The fields after the command's name start at the third; these count from there.
constexpr qsizetype kStateAfterName = 3 - 3;
constexpr qsizetype kParentAfterName = 4 - 3;
constexpr qsizetype kStartTimeAfterName = 22 - 3;

constexpr qint64 kMaxSmallFileBytes = 16 * 1024;

// Up to `maxBytes` of a regular file; /proc files tell no size, so this reads to their end.
// Opened without blocking and checked on the descriptor, so a FIFO in a fake tree is passed
// over rather than waited on.
std::optional<QByteArray> readBounded(const QString &path, qint64 maxBytes)
{
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty() || name.contains('\0'))
        return std::nullopt;
    int fd;
    do {
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::nullopt;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes;
    char buffer[4096];
    while (bytes.size() < maxBytes) {
        const ssize_t got
            = ::read(fd, buffer, size_t(qMin<qint64>(sizeof buffer, maxBytes - bytes.size())));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        bytes.append(buffer, got);
    }
    ::close(fd);
    return bytes;
}

QString processFile(const QString &procRoot, qint32 pid, const char *file)
{
    return QStringLiteral("%1/%2/%3").arg(procRoot).arg(pid).arg(QLatin1String(file));
}

} // namespace

namespace ProcessTree {

std::optional<Stat> parseStat(const QByteArray &line)
{
    // "PID (name) S PPID ...": the name may hold spaces and parentheses, so the fields are
    // counted from its last closing parenthesis.
    const qsizetype nameStart = line.indexOf(" (");
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameStart <= 0 || nameEnd < nameStart)
        return std::nullopt;
    bool ok = false;
    Stat stat;
    stat.pid = line.left(nameStart).toInt(&ok);
    if (!ok || stat.pid <= 0)
        return std::nullopt;
    stat.name = QString::fromUtf8(line.mid(nameStart + 2, nameEnd - nameStart - 2));
    const QList<QByteArray> fields = line.mid(nameEnd + 1).simplified().split(' ');
    if (fields.size() <= kStartTimeAfterName || fields.at(kStateAfterName).size() != 1)
        return std::nullopt;
    stat.parent = fields.at(kParentAfterName).toInt(&ok);
    if (!ok || stat.parent < 0)
        return std::nullopt;
    stat.startTime = fields.at(kStartTimeAfterName).toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return stat;
}

std::optional<Stat> stat(const QString &procRoot, qint32 pid)
{
    if (pid <= 0)
        return std::nullopt;
    const std::optional<QByteArray> line
        = readBounded(processFile(procRoot, pid, "stat"), kMaxSmallFileBytes);
    if (!line)
        return std::nullopt;
    std::optional<Stat> parsed = parseStat(*line);
    // A stat file that names another process is not this one's.
    if (!parsed || parsed->pid != pid)
        return std::nullopt;
    return parsed;
}

bool isOwnUsers(const QString &procRoot, qint32 pid)
{
    if (pid <= 0)
        return false;
    const std::optional<QByteArray> status
        = readBounded(processFile(procRoot, pid, "status"), kMaxSmallFileBytes);
    if (!status)
        return false;
    const uint own = ::getuid();
    for (const QByteArray &line : status->split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        // Real, effective, saved and file-system user.
        const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
        if (ids.size() < 2)
            return false;
        bool realOk = false;
        bool effectiveOk = false;
        const uint real = ids.at(0).toUInt(&realOk);
        const uint effective = ids.at(1).toUInt(&effectiveOk);
        return realOk && effectiveOk && real == own && effective == own;
    }
    return false;
}

std::optional<QHash<QString, QString>> environment(
    const QString &procRoot, qint32 pid, const QStringList &names)
{
    if (pid <= 0)
        return std::nullopt;
    const std::optional<QByteArray> bytes
        = readBounded(processFile(procRoot, pid, "environ"), maxEnvironmentBytes);
    if (!bytes)
        return std::nullopt;
    QList<QByteArray> entries = bytes->split('\0');
    // A read cut at the limit ends inside an entry, which would read as a shorter value.
    if (bytes->size() >= maxEnvironmentBytes && !entries.isEmpty())
        entries.removeLast();
    QHash<QString, QString> found;
    for (const QByteArray &entry : std::as_const(entries)) {
        const qsizetype equals = entry.indexOf('=');
        if (equals <= 0)
            continue;
        const QString name = QString::fromUtf8(entry.left(equals));
        // The first of a name counts, as getenv() reads it.
        if (names.contains(name) && !found.contains(name))
            found.insert(name, QString::fromUtf8(entry.mid(equals + 1)));
    }
    return found;
}

std::vector<Listed> ownProcesses(const QString &procRoot, qsizetype limit)
{
    std::vector<Listed> found;
    const Folder root = Folder::open(procRoot);
    if (!root.isOpen())
        return found;
    const uid_t own = ::getuid();
    for (const Folder::Entry &entry : root.entries(limit)) {
        if (entry.kind != Folder::Kind::folder)
            continue;
        bool ok = false;
        const qint32 pid = entry.name.toInt(&ok);
        // Only the plain decimal name of a process: not "self", not "+12" or "012".
        if (!ok || pid <= 0 || entry.name != QByteArray::number(pid))
            continue;
        struct stat info;
        if (::fstatat(root.descriptor(), entry.name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISDIR(info.st_mode) || info.st_uid != own)
            continue;
        found.push_back({pid, FileIdentity::of(info)});
    }
    return found;
}

quint64 ticksPerSecond()
{
    const long ticks = ::sysconf(_SC_CLK_TCK);
    return ticks > 0 ? quint64(ticks) : 100;
}

quint64 ticksSinceBoot()
{
    // The clock the kernel dates a process's start by: it counts through suspend.
    struct timespec now;
    if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return 0;
    const quint64 ticks = ticksPerSecond();
    return quint64(now.tv_sec) * ticks + quint64(now.tv_nsec) * ticks / 1'000'000'000;
}

std::optional<QString> executableName(const QString &procRoot, qint32 pid)
{
    if (pid <= 0)
        return std::nullopt;
    const QByteArray link = QFile::encodeName(processFile(procRoot, pid, "exe"));
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
    // A target that fills the buffer may have been cut.
    if (length <= 0 || size_t(length) >= sizeof target)
        return std::nullopt;
    QString path = QFile::decodeName(QByteArray(target, length));
    const QLatin1String deleted(" (deleted)");
    if (path.endsWith(deleted))
        path.chop(deleted.size());
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

} // namespace ProcessTree
