#pragma once

#include <QHostAddress>

#include <optional>

namespace SocketOwner {

// The user that owns the TCP socket whose own end is `address`:`port` and whose other end is
// `peer`:`peerPort`, as the kernel's socket diagnostics tell it for that one connection; none
// when the kernel knows no such open connection (it closed meanwhile) or cannot be asked.
std::optional<quint32> ofTcp(
    const QHostAddress &address, quint16 port, const QHostAddress &peer, quint16 peerPort);

// Whether the socket at the other end of a loopback connection belongs to the user this process
// runs as. Not knowing counts as no.
bool isThisUser(
    const QHostAddress &remote, quint16 remotePort, const QHostAddress &local, quint16 localPort);

} // namespace SocketOwner
