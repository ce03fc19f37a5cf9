#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>

struct stat;
struct FileIdentity;

// Reads of files named by outside input. Only regular files are read: opening a FIFO, a device
// or a folder must never block the caller or hand it an endless stream, so those count as
// unreadable, and every read is bounded.
namespace BoundedFile {

// A folder read looks at no more than this many entries of the folder, in listing order: a
// folder of a million files costs no more than this.
inline constexpr qsizetype maxFolderEntries = 100'000;

// Which file names a folder read takes.
using NameFilter = bool (*)(QByteArrayView name);
// Receives the bytes of one file.
using Visitor = std::function<void(QByteArray &&bytes)>;

// Hands `visit` the bytes of every regular file (or link to one) directly in `folder` whose
// name `wanted` accepts, in listing order, among its first maxFolderEntries entries. Files over
// `maxBytes`, files that vanish meanwhile and everything that is not a regular file are passed
// over. A missing folder visits nothing.
void forEachFile(const QString &folder, NameFilter wanted, qint64 maxBytes, const Visitor &visit);

// The same through every subfolder, depth-first in listing order, a folder's contents right
// after it. Links to folders are not followed and the walk stops `maxDepth` levels down, so a
// link loop or an absurdly deep tree ends it instead of hanging it.
void forEachFileInTree(
    const QString &folder, int maxDepth, NameFilter wanted, qint64 maxBytes, const Visitor &visit);

// The whole file when it is a regular file (or a link to one) of at most `maxBytes` bytes;
// none for anything else, a file that cannot be read, or a larger one. When given, `identity`
// receives the identity of the very file read.
std::optional<QByteArray> read(
    const QString &path, qint64 maxBytes, FileIdentity *identity = nullptr);
// The identity of the regular file (or link to one) at `path`; none for anything else.
std::optional<FileIdentity> identity(const QString &path);

// The bytes of `name` in the folder open at `dirFd` when it is a regular file (a link to one is
// followed) of at most `maxBytes`; `info` then describes the very file that was read.
std::optional<QByteArray> readEntry(
    int dirFd, const char *name, qint64 maxBytes, struct stat *info);

// The last `maxBytes` bytes of the file (all of it when shorter), read in one piece; none when
// it is not a regular file or cannot be read.
std::optional<QByteArray> tail(const QString &path, qint64 maxBytes);

} // namespace BoundedFile
