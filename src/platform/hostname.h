#pragma once

#include <QString>

namespace HostName {

// The computer's name for people: PRETTY_HOSTNAME from the machine-info file, else the host
// name; empty when neither is known.
QString displayName(const QString &machineInfoPath = QStringLiteral("/etc/machine-info"));

} // namespace HostName
