#include "platform/safefile.h"

#include "platform/filedescriptor.h"
#include "platform/logcategories.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Kernels give up after 40 links; so do we, which also ends a loop.
constexpr int kMaxLinks = 40;
constexpr int kNameAttempts = 100;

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
        name = folder + '.' + base + ".tmp-"
            + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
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
