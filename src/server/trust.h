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
// page of another site: a loopback connection whose other end the kernel says is this user's,
// with a Host (if any) that names this computer by a loopback name, and no Origin header but
// this server's own loopback origin (our page, opened on this computer). Only such a request
// may post hook events or read the snapshot without the pairing code.
bool isOwnUser(const Request &request);

// Whether a request comes from a web page of another site (an Origin that is not the server's
// own, as a browser sends with a cross-site request) or names a host that is not this computer
// (a DNS name other than localhost, a .local name or this computer's own name, as a page that
// rebound its own name to this computer's address sends). Such a request is not the tablet's,
// the page's nor another Tolvane's, whatever code it carries.
bool isForeign(const Request &request);

// Whether `host` (a Host header's host, without port and brackets) names this computer in a way
// a page of another site cannot: an IP address, localhost, a .local name, or this computer's
// own name, alone or followed by its domain.
bool namesThisComputer(QStringView host);

} // namespace Trust
