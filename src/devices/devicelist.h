#pragma once

#include "devices/paireddevice.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

// The paired devices in stateHome/tolvane/devices.json (0600): names, token hashes, when each
// was paired and last seen, and the hashes of removed devices. Written whole through SafeFile
// under the file's lock, so that `tolvane --forget-device` and a running Tolvane never lose each
// other's change; readers take no lock.
namespace DeviceList {

// More than anyone pairs; a new device past it takes the place of the one unused longest.
inline constexpr qsizetype maxDevices = 64;
// Removed devices remembered, to tell them they were removed.
inline constexpr qsizetype maxRemoved = 256;

QString path(const QString &stateHome);

struct Reading
{
    // None when the file cannot be read or is not such a file; an empty one when there is none.
    std::optional<DeviceFile> contents;
    // Why not, for the user.
    std::optional<QString> problem;
    // Whether the file is there but cannot be used as it is (rather than not readable at all):
    // it may then be moved aside.
    bool unusable = false;
};

Reading read(const QString &stateHome);

// Puts an unusable file aside as devices.json.corrupt-<UTC date and time>, keeping every byte.
struct MovedAside
{
    // Where it went; empty when it could not be moved.
    QString to;
    // Why not, for the user.
    QString error;
};
MovedAside moveAside(const QString &stateHome, const QDateTime &now);

// A change: edits the contents in place, or says why not (which leaves the file as it is).
using Change = std::function<std::optional<QString>(DeviceFile &file)>;
// Reads, changes and writes back under the file's lock; none on success (nothing is written when
// nothing changed), else why not, for the user.
std::optional<QString> update(const QString &stateHome, const Change &change);

} // namespace DeviceList
