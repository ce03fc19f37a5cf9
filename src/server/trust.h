#pragma once

#include "server/request.h"

#include <QHostAddress>
#include <QString>
#include <QStringView>

// Who a request comes from, decided in one place: every rule about loopback, this computer's
// user and web pages lives here.
namespace Trust {

// 127.0.0.0/8, ::1, and the IPv4-mapped (::ffff:127.x) and IPv4-compatible (::127.x) forms of
// 127.0.0.0/8. The one loopback test of the program.
bool isLoopback(const QHostAddress &address);

// A host as a URL names it, without brackets or port: "localhost" in any letter case, as host
// names go, or a loopback address.
bool isLoopbackHost(QStringView host);

// A Host header that names this computer: a loopback host with or without a port, an IPv6
// address in brackets.
bool isLoopbackHostHeader(const QString &header);

// Whether a request comes from the user this app runs as, on this computer, and not from a web
// page: a loopback connection whose other end the kernel says is this user's, without an Origin
// header and with a Host (if any) that names this computer. Only such a request may post hook
// events or read the snapshot without the pairing code.
bool isOwnUser(const Request &request);

} // namespace Trust
