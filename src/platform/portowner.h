#pragma once

#include <QList>
#include <QtGlobal>

#include <optional>

// Who listens on a TCP port of this computer, as the kernel lists its sockets: tells another
// user's program on Tolvane's port from this user's own Tolvane.
namespace PortOwner {

struct Listener
{
    quint16 port = 0;
    // The user that owns the listening socket.
    quint32 uid = 0;
};

// Every listening TCP socket (IPv4 and IPv6) of this network namespace.
QList<Listener> listeners();

// The user whose socket listens on `port`; none when nothing listens there.
std::optional<quint32> ofPort(quint16 port);

// The user this process runs as.
quint32 thisUser();

} // namespace PortOwner
