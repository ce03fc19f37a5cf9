#include "platform/boundedfile.h"

#include "platform/filedescriptor.h"
#include "platform/fileidentity.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::optional<QByteArray> encodedPath(const QString &path)
{
    QByteArray encoded = QFile::encodeName(path);
    // A NUL inside the name would make the system see a shorter, different path.
    if (encoded.isEmpty() || encoded.contains('\0'))
        return std::nullopt;
    return encoded;
}

// Opens without blocking (a FIFO without a writer would otherwise hang right here) and checks
// the type on the opened descriptor, so nothing can swap the file between check and read.
int openRegular(int dirFd, const char *name, struct stat *info)
{
    int fd;
    do {
        fd = ::openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    if (::fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Up to `count` bytes from `offset`, fewer when the file ends sooner; none on a read error.
// The buffer starts at `expected` bytes and grows only when the file turns out longer.
std::optional<QByteArray> readAt(int fd, qint64 offset, qint64 count, qint64 expected)
{
    QByteArray bytes(qMax<qint64>(1, qMin(expected, count)), Qt::Uninitialized);
    qint64 done = 0;
    while (done < count) {
        if (done == bytes.size())
            bytes.resize(qMin(count, bytes.size() * 2));
        const qint64 wanted = bytes.size() - done;
        const ssize_t got = ::pread(fd, bytes.data() + done, size_t(wanted), off_t(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        done += got;
        // A regular file returns less than asked only at its end.
        if (got < wanted)
            break;
    }
    bytes.truncate(done);
    return bytes;
}

std::optional<QByteArray> readWhole(int fd, const struct stat &info, qint64 maxBytes)
{
    if (info.st_size > maxBytes)
        return std::nullopt;
    // One byte more than the size tells a file that grew since; past the cap it is refused.
    std::optional<QByteArray> bytes = readAt(fd, 0, maxBytes + 1, qint64(info.st_size) + 1);
    if (!bytes || bytes->size() > maxBytes)
        return std::nullopt;
    return bytes;
}

bool isRegularEntry(int dirFd, const char *name)
{
    struct stat info;
    return ::fstatat(dirFd, name, &info, 0) == 0 && S_ISREG(info.st_mode);
}

class DirStream
{
public:
    explicit DirStream(DIR *dir)
        : m_dir(dir)
    {
    }
    ~DirStream()
    {
        if (m_dir)
            ::closedir(m_dir);
    }
    DirStream(const DirStream &) = delete;
    DirStream &operator=(const DirStream &) = delete;
    DIR *get() const { return m_dir; }

private:
    DIR *m_dir;
};

bool isDotEntry(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The entry's type as the listing reports it, asking the file system only when it does not.
unsigned char entryType(int dirFd, const dirent *entry)
{
    if (entry->d_type != DT_UNKNOWN)
        return entry->d_type;
    struct stat info;
    if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return DT_UNKNOWN;
    if (S_ISDIR(info.st_mode))
        return DT_DIR;
    if (S_ISLNK(info.st_mode))
        return DT_LNK;
    if (S_ISREG(info.st_mode))
        return DT_REG;
    return DT_UNKNOWN;
}

// Reads the entry when it is a regular file or a link to one; FIFOs, sockets and devices are
// never opened.
void visitFile(int dirFd, const dirent *entry, unsigned char type, qint64 maxBytes,
    const BoundedFile::Visitor &visit)
{
    if (type != DT_REG && (type != DT_LNK || !isRegularEntry(dirFd, entry->d_name)))
        return;
    struct stat info;
    if (std::optional<QByteArray> bytes
        = BoundedFile::readEntry(dirFd, entry->d_name, maxBytes, &info))
        visit(std::move(*bytes));
}

// Takes ownership of `dirFd`.
void walk(int dirFd, int depth, int maxDepth, BoundedFile::NameFilter wanted, qint64 maxBytes,
    const BoundedFile::Visitor &visit)
{
    const DirStream stream(::fdopendir(dirFd));
    if (!stream.get()) {
        ::close(dirFd);
        return;
    }
    qsizetype examined = 0;
    while (const dirent *entry = ::readdir(stream.get())) {
        if (isDotEntry(entry->d_name))
            continue;
        if (++examined > BoundedFile::maxFolderEntries)
            break;
        const unsigned char type = entryType(dirFd, entry);
        if (type == DT_DIR) {
            if (depth >= maxDepth)
                continue;
            // O_NOFOLLOW: a folder swapped for a link since the listing is not entered either.
            const int child
                = ::openat(dirFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0)
                walk(child, depth + 1, maxDepth, wanted, maxBytes, visit);
            continue;
        }
        if (wanted(QByteArrayView(entry->d_name)))
            visitFile(dirFd, entry, type, maxBytes, visit);
    }
}

int openFolder(const QString &folder)
{
    const std::optional<QByteArray> encoded = encodedPath(folder);
    return encoded ? ::open(encoded->constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
}

} // namespace

namespace BoundedFile {

std::optional<QByteArray> readEntry(int dirFd, const char *name, qint64 maxBytes, struct stat *info)
{
    const FileDescriptor fd(openRegular(dirFd, name, info));
    if (fd.get() < 0)
        return std::nullopt;
    return readWhole(fd.get(), *info, maxBytes);
}

std::optional<QByteArray> tail(const QString &path, qint64 maxBytes)
{
    const std::optional<QByteArray> encoded = encodedPath(path);
    // Devices are not even opened (opening one can have effects of its own); the check on the
    // opened descriptor is the one that counts.
    struct stat info;
    if (!encoded || ::stat(encoded->constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    const FileDescriptor fd(openRegular(AT_FDCWD, encoded->constData(), &info));
    if (fd.get() < 0)
        return std::nullopt;
    const qint64 size = info.st_size;
    const qint64 start = size >= maxBytes ? size - maxBytes : 0;
    // The end as it was when the file was opened: a file still being appended to cannot make
    // the read longer than asked.
    return readAt(fd.get(), start, size - start, size - start);
}

std::optional<QByteArray> read(const QString &path, qint64 maxBytes, FileIdentity *identity)
{
    const std::optional<QByteArray> encoded = encodedPath(path);
    if (!encoded)
        return std::nullopt;
    struct stat info;
    std::optional<QByteArray> bytes = readEntry(AT_FDCWD, encoded->constData(), maxBytes, &info);
    if (bytes && identity)
        *identity = FileIdentity::of(info);
    return bytes;
}

std::optional<FileIdentity> identity(const QString &path)
{
    const std::optional<QByteArray> encoded = encodedPath(path);
    struct stat info;
    if (!encoded || ::stat(encoded->constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileIdentity::of(info);
}

void forEachFile(const QString &folder, NameFilter wanted, qint64 maxBytes, const Visitor &visit)
{
    // A walk that may not descend is a listing of the folder itself.
    forEachFileInTree(folder, 0, wanted, maxBytes, visit);
}

void forEachFileInTree(
    const QString &folder, int maxDepth, NameFilter wanted, qint64 maxBytes, const Visitor &visit)
{
    const int dirFd = openFolder(folder);
    if (dirFd >= 0)
        walk(dirFd, 0, maxDepth, wanted, maxBytes, visit);
}

} // namespace BoundedFile
