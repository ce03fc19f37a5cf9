#include "server/trust.h"

#include <QSysInfo>

namespace {

const QString kOriginHeader = QStringLiteral("origin");
const QString kHostHeader = QStringLiteral("host");

bool isLoopbackV4(quint32 address)
{
    return (address >> 24) == 127;
}

// A Host header's host and port, the host without brackets; false when it is not one.
bool splitHostHeader(QStringView header, QStringView &name, QStringView &port)
{
    name = header;
    port = {};
    if (name.startsWith(u'[')) {
        const qsizetype close = name.indexOf(u']');
        if (close < 0)
            return false;
        port = name.mid(close + 1);
        name = name.mid(1, close - 1);
        if (!port.isEmpty() && !port.startsWith(u':'))
            return false;
        port = port.mid(port.isEmpty() ? 0 : 1);
    } else if (const qsizetype colon = name.lastIndexOf(u':'); colon >= 0) {
        port = name.mid(colon + 1);
        name = name.left(colon);
        if (port.isEmpty())
            return false;
    }
    for (const QChar c : port) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

} // namespace

namespace Trust {

bool isLoopback(const QHostAddress &address)
{
    switch (address.protocol()) {
    case QAbstractSocket::IPv4Protocol:
        return isLoopbackV4(address.toIPv4Address());
    case QAbstractSocket::IPv6Protocol: {
        // QHostAddress::isLoopback() misses the IPv4-compatible form.
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        for (int i = 0; i < 10; ++i) {
            if (bytes[i] != 0)
                return false;
        }
        const bool mapped = bytes[10] == 0xff && bytes[11] == 0xff;
        const bool compatible = bytes[10] == 0 && bytes[11] == 0;
        if (compatible && bytes[12] == 0 && bytes[13] == 0 && bytes[14] == 0 && bytes[15] == 1)
            return true; // ::1
        return (mapped || compatible) && bytes[12] == 127;
    }
    default:
        return false;
    }
}

bool isLoopbackHost(QStringView host)
{
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host.toString()) && isLoopback(address);
}

bool isLoopbackHostHeader(const QString &header)
{
    QStringView name;
    QStringView port;
    return splitHostHeader(header, name, port) && isLoopbackHost(name);
}

bool namesThisComputer(QStringView host)
{
    if (host.endsWith(u'.'))
        host.chop(1);
    if (host.isEmpty())
        return false;
    if (isLoopbackHost(host) || QHostAddress().setAddress(host.toString()))
        return true;
    if (host.endsWith(u".local", Qt::CaseInsensitive))
        return true;
    static const QString own = QSysInfo::machineHostName().section(u'.', 0, 0);
    if (own.isEmpty())
        return false;
    return host.compare(own, Qt::CaseInsensitive) == 0
        || (host.size() > own.size() && host.at(own.size()) == u'.'
            && host.first(own.size()).compare(own, Qt::CaseInsensitive) == 0);
}

bool isForeign(const Request &request)
{
    const auto host = request.headers.constFind(kHostHeader);
    QStringView name;
    QStringView port;
    if (host != request.headers.cend()) {
        if (!splitHostHeader(*host, name, port) || !namesThisComputer(name))
            return true;
    }
    // A page of this server sends its own origin; any other is another site's.
    const auto origin = request.headers.constFind(kOriginHeader);
    if (origin == request.headers.cend())
        return false;
    return host == request.headers.cend()
        || origin->compare(QStringLiteral("http://") + *host, Qt::CaseInsensitive) != 0;
}

bool isOwnUser(const Request &request)
{
    if (!request.isLoopback || !request.fromOwner)
        return false;
    // A web page the user opens may send requests to 127.0.0.1 too: a browser marks a
    // cross-site request with Origin, and a page that rebound its own name to 127.0.0.1 still
    // sends that name as Host. Claude Code's hook (curl) does neither. Our own page, opened on
    // loopback, sends its own origin with every POST: no other site can.
    const auto host = request.headers.constFind(kHostHeader);
    if (host != request.headers.cend() && !isLoopbackHostHeader(*host))
        return false;
    const auto origin = request.headers.constFind(kOriginHeader);
    return origin == request.headers.cend()
        || (host != request.headers.cend()
            && origin->compare(QStringLiteral("http://") + *host, Qt::CaseInsensitive) == 0);
}

} // namespace Trust
