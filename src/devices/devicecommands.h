#pragma once

#include <QString>

// `tolvane --devices` and `tolvane --forget-device NAME`: the panel's list of paired devices and
// its "Remove" for machines without a desktop. They read and change the devices file directly,
// so they work whether or not Tolvane runs; a running copy follows the change at once.
namespace DeviceCommands {

struct Outcome
{
    bool ok = false;
    // What happened, for standard output (or standard error when not ok).
    QString message;
};

// The paired devices, one line each.
Outcome list(const QString &stateHome);
// Removes the device with this name or id.
Outcome forget(const QString &stateHome, const QString &nameOrId);

} // namespace DeviceCommands
