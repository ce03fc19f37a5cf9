#include "platform/safefile.h"

#include "platform/filedescriptor.h"
#include "platform/logcategories.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Kernels give up after 40 links; so do we, which also ends a loop.
constexpr int kMaxLinks = 40;
constexpr int kNameAttempts = 100;
const QLatin1StringView kTemporaryMark(".tmp-");

bool writeAll(int fd, const QByteArray &content)
{
    const char *data = content.constData();
    qsizetype left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write of nothing would loop for ever; the kernel only does it when out of room.
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

// A new temporary file beside `target`, not yet seen by anyone; its descriptor and name.
int createTemporary(const QByteArray &target, unsigned mode, QByteArray &name)
{
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = target.left(slash + 1);
    const QByteArray base = target.mid(slash + 1);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        // Hidden, and named after the file it replaces, so a person who finds one knows it.
        name = folder + '.' + base + kTemporaryMark.data()
            + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            // Held until the rename is done, so that a start cleaning up after an interrupted
            // write tells this one from a leftover. Nobody else knows the name yet, and a file
            // system without locks still writes.
            ::flock(fd, LOCK_EX | LOCK_NB);
            return fd;
        }
        if (errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

namespace SafeFile {

QString describe(int errorNumber)
{
    QString text = QString::fromLocal8Bit(std::strerror(errorNumber));
    if (!text.isEmpty())
        text[0] = text.at(0).toLower();
    return text;
}

std::optional<QString> followLinks(const QString &path)
{
    QString current = QFileInfo(path).absoluteFilePath();
    for (int i = 0; i < kMaxLinks; ++i) {
        const QFileInfo info(current);
        if (!info.isSymLink())
            return current;
        current = info.symLinkTarget();
    }
    return std::nullopt;
}

std::optional<QString> makeFolders(const QString &folder)
{
    const QByteArray path = QFile::encodeName(QFileInfo(folder).absoluteFilePath());
    struct stat info
    {
    };
    if (::stat(path.constData(), &info) == 0)
        return S_ISDIR(info.st_mode) ? std::nullopt : std::optional(describe(ENOTDIR));
    const qsizetype slash = path.lastIndexOf('/');
    if (slash > 0) {
        if (auto failure = makeFolders(QFile::decodeName(path.left(slash))))
            return failure;
    }
    if (::mkdir(path.constData(), 0777) != 0 && errno != EEXIST)
        return describe(errno);
    return std::nullopt;
}

std::optional<QString> makePrivateFolder(const QString &folder)
{
    const QByteArray path = QFile::encodeName(QFileInfo(folder).absoluteFilePath());
    struct stat info
    {
    };
    if (::stat(path.constData(), &info) == 0)
        return S_ISDIR(info.st_mode) ? std::nullopt : std::optional(describe(ENOTDIR));
    if (auto failure = makeFolders(QFileInfo(folder).absolutePath()))
        return failure;
    if (::mkdir(path.constData(), 0700) != 0)
        return errno == EEXIST ? std::nullopt : std::optional(describe(errno));
    // A umask that takes the owner's own bits would leave a folder even we cannot use; it is
    // still empty, so setting the bits now shows nothing to anyone.
    if (::stat(path.constData(), &info) == 0 && (info.st_mode & 0777) != 0700)
        ::chmod(path.constData(), 0700);
    return std::nullopt;
}

bool isTemporaryName(QStringView name)
{
    const qsizetype mark = name.lastIndexOf(kTemporaryMark);
    // A dot, the name of the file it replaces, the mark and a random part in base 36.
    if (!name.startsWith(QLatin1Char('.')) || mark < 2
        || mark + kTemporaryMark.size() == name.size())
        return false;
    for (const QChar c : name.mid(mark + kTemporaryMark.size())) {
        const bool base36 = (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
        if (!base36)
            return false;
    }
    return true;
}

QStringList removeLeftovers(const QString &folder, std::chrono::seconds minimumAge)
{
    QStringList removed;
    const FileDescriptor directory(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.isValid())
        return removed;
    // The listing gets a descriptor of its own: closedir closes it.
    DIR *listing = ::fdopendir(::fcntl(directory.get(), F_DUPFD_CLOEXEC, 0));
    if (!listing)
        return removed;
    struct timespec now
    {
    };
    ::clock_gettime(CLOCK_REALTIME, &now);
    QList<QByteArray> candidates;
    while (const dirent *entry = ::readdir(listing)) {
        if (isTemporaryName(QFile::decodeName(entry->d_name)))
            candidates.append(QByteArray(entry->d_name));
    }
    ::closedir(listing);

    for (const QByteArray &name : std::as_const(candidates)) {
        struct stat info
        {
        };
        if (::fstatat(directory.get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(info.st_mode))
            continue;
        // A writer locks its file a moment after making it, and one of an older build never
        // does; none of them takes a minute between its first byte and the rename.
        if (now.tv_sec - info.st_mtim.tv_sec < minimumAge.count())
            continue;
        const FileDescriptor file(::openat(directory.get(), name.constData(),
            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened
        {
        };
        if (!file.isValid() || ::fstat(file.get(), &opened) != 0 || opened.st_ino != info.st_ino
            || opened.st_dev != info.st_dev)
            continue;
        // Shared: it still conflicts with the writer's, and needs no write access on NFS. Where
        // the file system has no locks, the age alone decides.
        if (::flock(file.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            continue;
        if (::unlinkat(directory.get(), name.constData(), 0) == 0)
            removed.append(QFile::decodeName(name));
        else
            qCDebug(lcPlatform) << "cannot remove" << name << "in" << folder << ":"
                                << describe(errno);
    }
    return removed;
}

std::optional<unsigned> permissions(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return unsigned(info.st_mode & 07777);
}

std::optional<QString> write(
    const QString &path, const QByteArray &content, std::optional<unsigned> wanted)
{
    const std::optional<QString> resolved = followLinks(path);
    if (!resolved)
        return describe(ELOOP);
    const QByteArray target = QFile::encodeName(*resolved);

    struct stat existing
    {
    };
    const bool exists = ::stat(target.constData(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode))
        return S_ISDIR(existing.st_mode) ? describe(EISDIR) : QStringLiteral("not a regular file");
    // A replacement starts private and gets its final bits once it is complete.
    QByteArray temporary;
    FileDescriptor file(createTemporary(target, wanted || exists ? 0600 : 0666, temporary));
    if (file.get() < 0)
        return describe(errno);
    // The lock belongs to the open file, which this keeps open past the close checked below.
    const FileDescriptor lockHolder(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));

    const auto fail = [&temporary](int error) -> std::optional<QString> {
        ::unlink(temporary.constData());
        return describe(error);
    };
    if (!writeAll(file.get(), content))
        return fail(errno);
    if (wanted || exists) {
        if (::fchmod(file.get(), wanted ? *wanted : unsigned(existing.st_mode & 07777)) != 0)
            return fail(errno);
    }
    if (exists) {
        // The replacement keeps the old file's owner where that is allowed (root editing a
        // user's file).
        if ((existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())
            && ::fchown(file.get(), existing.st_uid, existing.st_gid) != 0)
            qCDebug(lcPlatform) << "cannot keep the owner of" << path << ":" << describe(errno);
    }
    // Without this a crash after the rename could leave the new name on empty blocks.
    if (::fsync(file.get()) != 0)
        return fail(errno);
    if (!file.close())
        return fail(errno);
    if (::rename(temporary.constData(), target.constData()) != 0)
        return fail(errno);

    // The rename itself lasts only once the folder is on the disk. The new content is in place
    // by now, so a folder that cannot be flushed (some file systems refuse) is not a failure.
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? target.left(slash) : QByteArray("/");
    FileDescriptor directory(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0 || ::fsync(directory.get()) != 0)
        qCDebug(lcPlatform) << "cannot flush the folder of" << path << ":" << describe(errno);
    return std::nullopt;
}

} // namespace SafeFile
