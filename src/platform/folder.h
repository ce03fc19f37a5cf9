#pragma once

#include "platform/fileidentity.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// One folder opened for reading what is in it, closed with the object. Subfolders are opened
// through their parent and never through a link, so a folder swapped for a link is not entered.
class Folder
{
public:
    enum class Kind { file, link, folder, other };

    struct Entry
    {
        QByteArray name;
        Kind kind = Kind::other;
    };

    // The folder at `path`; a link to a folder is followed here, for the root only.
    static Folder open(const QString &path);
    // The subfolder `name` of this one; not open when it is a link or no folder.
    Folder child(const QByteArray &name) const;

    Folder(Folder &&other) noexcept;
    Folder &operator=(Folder &&other) noexcept;
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    ~Folder();

    bool isOpen() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }
    // Which folder this is (device and inode); none when not open.
    std::optional<FileIdentity> identity() const;
    // Whether the folder lies on a file system of this computer's own (ext4, tmpfs, ...), where
    // a folder watch reports every change. On a network or user-space file system changes made
    // elsewhere reach no watch.
    bool isLocal() const;

    // The first `limit` entries in listing order, without "." and "..", each with its kind as
    // the listing reports it (asking the file system only when the listing does not say).
    std::vector<Entry> entries(qsizetype limit) const;
    // The identity of `name` when it is a regular file or a link to one; none otherwise.
    std::optional<FileIdentity> fileIdentity(const QByteArray &name) const;
    // The bytes of `name` when it is a regular file or a link to one of at most `maxBytes`, with
    // the identity of the very file read.
    std::optional<QByteArray> read(
        const QByteArray &name, qint64 maxBytes, FileIdentity *identity) const;

private:
    explicit Folder(int fd)
        : m_fd(fd)
    {
    }

    int m_fd = -1;
};
