#pragma once

#include "platform/fileidentity.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// What /proc tells of a process: its line in PID/stat, its owner and the part of its
// environment a caller asks for. Every read is bounded and passes over anything but a regular
// file, so a fake or hostile tree cannot hang or flood the reader.
namespace ProcessTree {

struct Stat
{
    qint32 pid = 0;
    // The command's name as the kernel keeps it: at most 15 bytes, may hold spaces and ')'.
    QString name;
    qint32 parent = 0;
    // Clock ticks after boot (field 22).
    quint64 startTime = 0;
};

// Reads a PID/stat line; none when it is not one.
std::optional<Stat> parseStat(const QByteArray &line);

// The stat line of `pid` under `procRoot` (/proc but in tests); none when there is no such
// process or its file cannot be read.
std::optional<Stat> stat(const QString &procRoot, qint32 pid);

// Whether both the real and the effective user of `pid` are this process's user (PID/status).
bool isOwnUsers(const QString &procRoot, qint32 pid);

// At most this much of an environment is read; a larger one is read in part.
inline constexpr qint64 maxEnvironmentBytes = 256 * 1024;

// The variables among `names` that `pid` was started with (PID/environ), and nothing else: an
// environment holds secrets we have no business keeping. None when it cannot be read.
std::optional<QHash<QString, QString>> environment(
    const QString &procRoot, qint32 pid, const QStringList &names);

// A process of this user's as the listing of /proc shows it, without reading any of its files.
struct Listed
{
    qint32 pid = 0;
    // The identity of the PID folder: a later process under the same id gets a folder of its
    // own, so an unchanged identity means the same process (a changed one may still be it).
    FileIdentity folder;
};

// The processes among the first `limit` entries of `procRoot` whose folder belongs to this
// user (the kernel gives it the process's effective user), from the listing and one stat of
// each folder: nothing inside is read.
std::vector<Listed> ownProcesses(const QString &procRoot, qsizetype limit);

// Clock ticks after boot now, as start times count them.
quint64 ticksSinceBoot();
// How many clock ticks make a second.
quint64 ticksPerSecond();

// The file name `pid` runs, the last part of PID/exe (" (deleted)" taken off when an update
// replaced the file); none when the link cannot be read.
std::optional<QString> executableName(const QString &procRoot, qint32 pid);

} // namespace ProcessTree
