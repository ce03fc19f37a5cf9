/*
 * Mounts and fills file systems by system calls, returning an error text or nothing. Both mounting
 * functions add their folder to one process-wide list, which unmountAll() empties from its end.
 * None of them checks available(), so the caller asks it first.
 */
#include "scratchmounts.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

QStringList &mounted()
{
    static QStringList folders;
    return folders;
}

// Call it straight after the failing call, before another one overwrites errno.
QString failure(const char *what)
{
    return QStringLiteral("%1: %2").arg(
        QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

namespace ScratchMounts {

bool available()
{
    return qgetenv("TOLVANE_PRIVATE_MOUNTS") == "1" && ::geteuid() == 0;
}

std::optional<QString> mountTmpfs(const QString &folder, qint64 bytes)
{
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData())
        != 0)
        return failure("mount tmpfs");
    mounted().append(folder);
    return std::nullopt;
}

std::optional<QString> fill(const QString &folder, qint64 leftBytes)
{
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/fill"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return failure("open the filler");
    const QByteArray block(4096, '\0');
    qint64 written = 0;
    // Writes until the disk is full. A short last write still counts towards the total, and the
    // next one fails and ends the loop.
    for (;;) {
        const ssize_t n = ::write(fd, block.constData(), size_t(block.size()));
        if (n <= 0)
            break;
        written += n;
    }
    // Cutting the file gives the room back: 1048576 bytes written with 4096 to leave makes it
    // 1044480 long. If no more than leftBytes fitted, it is cut to nothing.
    const bool truncated = ::ftruncate(fd, written > leftBytes ? written - leftBytes : 0) == 0;
    ::close(fd);
    if (!truncated)
        return failure("truncate the filler");
    return std::nullopt;
}

std::optional<QString> makeReadOnly(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    // Two steps, because Linux ignores the read-only flag when a bind mount is made and takes it
    // only on a remount.
    if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0)
        return failure("bind");
    // Recorded before the remount, so unmountAll() also undoes a bind whose second step failed.
    mounted().append(folder);
    if (::mount(nullptr, path.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return failure("remount read-only");
    return std::nullopt;
}

void unmountAll()
{
    // A detached unmount works even while something still holds a file open there.
    while (!mounted().isEmpty())
        ::umount2(QFile::encodeName(mounted().takeLast()).constData(), MNT_DETACH);
}

} // namespace ScratchMounts
