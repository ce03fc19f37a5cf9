#pragma once

#include <QHostAddress>
#include <QString>

#include <optional>

namespace LanAddress {

// This computer's address on its local network, as a phone on the same Wi-Fi reaches it: the
// IPv4 address of the interface the default route leaves by, else of the first interface that
// is up and not loopback. None without a network. A phone's browser does not resolve .local
// names everywhere, hence an address.
std::optional<QHostAddress> primaryIPv4();

// The computer's name on the local network, "name.local", as Avahi announces it.
QString localName();

} // namespace LanAddress
