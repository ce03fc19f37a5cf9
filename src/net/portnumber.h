#pragma once

#include <QStringView>
#include <QtGlobal>

#include <optional>

// The one reader of port numbers, for the command line, the preferences and addresses.
namespace PortNumber {

// 1 to 65535 in at most five plain ASCII digits: no sign, no spaces, no hexadecimal.
std::optional<quint16> parse(QStringView text);

} // namespace PortNumber
