/*
 * Gives access to a folder and its entries through one owned descriptor instead of repeated path
 * lookups. open() starts at a path, child() goes down from there, and listing, identity and
 * reading resolve names relative to the held descriptor. A descriptor of -1 stands for a folder
 * that is not open, and the methods answer it with an empty result, so a failed open can be passed
 * along and tested later.
 */
#include "platform/folder.h"

#include "platform/boundedfile.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

Folder::Kind kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return Folder::Kind::folder;
    if (S_ISLNK(mode))
        return Folder::Kind::link;
    if (S_ISREG(mode))
        return Folder::Kind::file;
    return Folder::Kind::other;
}

Folder::Kind kindOf(int dirFd, const dirent *entry)
{
    switch (entry->d_type) {
    case DT_DIR:
        return Folder::Kind::folder;
    case DT_LNK:
        return Folder::Kind::link;
    case DT_REG:
        return Folder::Kind::file;
    case DT_UNKNOWN: {
        struct stat info;
        // Looks at the link itself, so a link is reported as one just as with DT_LNK. An entry
        // removed since it was listed ends up as other.
        if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return Folder::Kind::other;
        return kindOf(info.st_mode);
    }
    default:
        return Folder::Kind::other;
    }
}

} // namespace

Folder Folder::open(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    // A NUL inside the name would make the system see a shorter, different path.
    if (encoded.isEmpty() || encoded.contains('\0'))
        return Folder(-1);
    // O_DIRECTORY makes opening anything but a folder fail, and the resulting -1 becomes a Folder
    // that is not open. O_CLOEXEC keeps the descriptor out of programs started later.
    return Folder(::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Folder Folder::child(const QByteArray &name) const
{
    if (m_fd < 0 || name.contains('\0'))
        return Folder(-1);
    // The name is looked up from the held descriptor, so renaming or replacing this folder's own
    // path in the meantime does not lead elsewhere. O_NOFOLLOW makes a link fail to open.
    return Folder(
        ::openat(m_fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

Folder::Folder(Folder &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

Folder &Folder::operator=(Folder &&other) noexcept
{
    // Without this test, assigning an object to itself would close the descriptor it still needs.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

Folder::~Folder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<FileIdentity> Folder::identity() const
{
    struct stat info;
    if (m_fd < 0 || ::fstat(m_fd, &info) != 0)
        return std::nullopt;
    return FileIdentity::of(info);
}

bool Folder::isLocal() const
{
    struct statfs info;
    if (m_fd < 0 || ::fstatfs(m_fd, &info) != 0)
        return false;
    // The file systems a home folder commonly lies on that live on this computer's own disks or
    // memory; anything else (NFS, SMB, FUSE, 9p, virtiofs, ...) counts as not local.
    switch (quint64(info.f_type)) {
    case 0xEF53: // ext2, ext3, ext4
    case 0x58465342: // xfs
    case 0x9123683E: // btrfs
    case 0x01021994: // tmpfs
    case 0xF2F52010: // f2fs
    case 0x2FC12FC1: // zfs
    case 0x794C7630: // overlayfs
    case 0x3153464A: // jfs
    case 0x52654973: // reiserfs
    case 0xCA451A4E: // bcachefs
    case 0xF15F: // ecryptfs
        return true;
    default:
        return false;
    }
}

std::vector<Folder::Entry> Folder::entries(qsizetype limit) const
{
    std::vector<Entry> result;
    if (m_fd < 0)
        return result;
    // The stream takes a descriptor of its own, so this one stays open and listable again.
    const int listing = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return result;
    // On success the stream owns the descriptor and closedir() closes it; on failure it is still
    // ours to close.
    DIR *stream = ::fdopendir(listing);
    if (!stream) {
        ::close(listing);
        return result;
    }
    while (const dirent *entry = ::readdir(stream)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        // Tested before adding, so a limit of 0 gives an empty list and skipped dot entries do not
        // count.
        if (qsizetype(result.size()) >= limit)
            break;
        result.push_back({QByteArray(name), kindOf(listing, entry)});
    }
    ::closedir(stream);
    return result;
}

std::optional<FileIdentity> Folder::fileIdentity(const QByteArray &name) const
{
    struct stat info;
    // Flags of 0 follow a link, so the type test and the identity concern its target.
    if (m_fd < 0 || ::fstatat(m_fd, name.constData(), &info, 0) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileIdentity::of(info);
}

std::optional<QByteArray> Folder::read(
    const QByteArray &name, qint64 maxBytes, FileIdentity *identity) const
{
    if (m_fd < 0)
        return std::nullopt;
    struct stat info;
    std::optional<QByteArray> bytes
        = BoundedFile::readEntry(m_fd, name.constData(), maxBytes, &info);
    // The caller's identity is written only after a successful read and stays untouched otherwise.
    if (bytes && identity)
        *identity = FileIdentity::of(info);
    return bytes;
}
