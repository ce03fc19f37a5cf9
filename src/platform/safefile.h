#pragma once

#include <QByteArray>
#include <QString>

#include <QStringList>

#include <chrono>
#include <optional>

// Every file Tolvane writes goes through here, so that a full disk, a read-only folder or a
// crash half-way never leaves a user's file empty or cut short: the new content is written to a
// temporary file beside the target, every write is checked, the file is flushed to the disk,
// renamed over the target and the folder flushed after it. On any failure the target keeps its
// old bytes and no temporary file is left behind; what a killed writer leaves, the next start
// removes (removeLeftovers), telling it from a write in progress by the lock each writer holds
// on its temporary file until the rename.
namespace SafeFile {

// Why a write failed, as the system words it in lower case ("no space left on device"); none
// on success. A symbolic link at `path` stays a link and the file it leads to is replaced. The
// file gets exactly `mode` when it is given; otherwise an existing file keeps its permissions
// and a new one gets the usual 0666 less the umask.
std::optional<QString> write(
    const QString &path, const QByteArray &content, std::optional<unsigned> mode = std::nullopt);

// Creates `folder` and the folders above it that are missing, with the usual permissions;
// why it could not, or none.
std::optional<QString> makeFolders(const QString &folder);

// Creates `folder` for this user alone (0700, whatever the umask) and the folders above it that
// are missing, with the usual permissions; a folder already there keeps its own. Why it could
// not, or none.
std::optional<QString> makePrivateFolder(const QString &folder);

// Whether `name` is one of the temporary files write() makes: ".NAME.tmp-XXXX".
bool isTemporaryName(QStringView name);

// Removes the temporary files that writes cut short (a crash, kill -9, a power cut) left in
// `folder`: those no writer holds and that have not changed for `minimumAge`. The names
// removed; nothing for a folder that is not there or cannot be read.
QStringList removeLeftovers(
    const QString &folder, std::chrono::seconds minimumAge = std::chrono::minutes(1));

// The permission bits of the file at `path` (links followed); none when there is none.
std::optional<unsigned> permissions(const QString &path);

// The file a path leads to once every symbolic link is followed; it need not exist. None for a
// loop or a chain too long for the kernel.
std::optional<QString> followLinks(const QString &path);

// The system's description of an error number, in lower case.
QString describe(int errorNumber);

} // namespace SafeFile
