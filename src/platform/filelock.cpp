#include "platform/filelock.h"

#include "platform/safefile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::chrono::milliseconds kLongestPause {50};

QString tr(const char *text)
{
    return QCoreApplication::translate("FileLock", text);
}

// The lock file, opened without following a link, and never blocking on a FIFO put in its place.
int openLockFile(const QByteArray &path)
{
    constexpr int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | flags, 0600);
    // One that exists but cannot be written (a read-only mount) still takes a lock.
    if (fd < 0 && (errno == EACCES || errno == EROFS))
        fd = ::open(path.constData(), O_RDONLY | flags);
    return fd;
}

} // namespace

QString FileLock::pathFor(const QString &file)
{
    const QFileInfo info(file);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".lock");
}

FileLock::FileLock(const QString &lockFile, std::chrono::milliseconds wait)
{
    const QByteArray path = QFile::encodeName(lockFile);
    const int fd = openLockFile(path);
    if (fd < 0) {
        m_failure = tr("cannot lock %1: %2").arg(lockFile, SafeFile::describe(errno));
        return;
    }
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        m_failure = tr("cannot lock %1: %2").arg(lockFile, tr("not a regular file"));
        return;
    }
    // Private like everything beside it, whatever the umask.
    if ((info.st_mode & 077) != 0 && info.st_uid == ::geteuid())
        ::fchmod(fd, info.st_mode & 0700);

    // flock has no time-out of its own: asked again, with pauses that grow, until the time is up.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::chrono::milliseconds pause {1};
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_fd = fd;
            return;
        }
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            m_failure = tr("cannot lock %1: %2").arg(lockFile, SafeFile::describe(errno));
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            m_failure = tr("another Tolvane is still changing it (%1 stays locked); try again "
                           "in a moment")
                            .arg(lockFile);
            break;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, kLongestPause);
    }
    ::close(fd);
}

FileLock::~FileLock()
{
    // Closing lets go of the lock.
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<QString> FileLock::run(const QString &file, const std::function<void()> &work)
{
    // The lock file goes beside the file, in a folder only this user may enter.
    if (std::optional<QString> error = SafeFile::makePrivateFolder(QFileInfo(file).absolutePath()))
        return error;
    const FileLock lock(pathFor(file));
    if (!lock.isHeld())
        return lock.failure();
    work();
    return std::nullopt;
}
