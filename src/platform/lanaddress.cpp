/*
 * Picks an IPv4 address for reaching this computer on its local network. The interface of the
 * default route is tried first; without one, or when it has no usable address, the running
 * interfaces other than loopback are searched in the order Qt lists them. Both ways leave it to
 * ipv4Of() to decide what is usable.
 */
#include "platform/lanaddress.h"

#include <QFile>
#include <QHostInfo>
#include <QNetworkInterface>

namespace {

// The interface of the default IPv4 route, from the kernel's routing table.
QString defaultRouteInterface()
{
    QFile routes(QStringLiteral("/proc/net/route"));
    if (!routes.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = routes.readAll().split('\n');
    // Starts at 1 because the first line holds the column titles. The empty piece after the last
    // line break has too few fields to match.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        // Destination 0.0.0.0 with mask 0.0.0.0 is the default route.
        if (fields.size() >= 8 && fields.at(1) == "00000000" && fields.at(7) == "00000000")
            return QString::fromLatin1(fields.at(0));
    }
    return {};
}

std::optional<QHostAddress> ipv4Of(const QNetworkInterface &interface)
{
    for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
        const QHostAddress ip = entry.ip();
        // A link-local address is self-assigned and not routed, so the search goes on for a better
        // one.
        if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback() && !ip.isLinkLocal())
            return ip;
    }
    return std::nullopt;
}

} // namespace

namespace LanAddress {

std::optional<QHostAddress> primaryIPv4()
{
    const QString routed = defaultRouteInterface();
    if (!routed.isEmpty()) {
        if (const std::optional<QHostAddress> ip
            = ipv4Of(QNetworkInterface::interfaceFromName(routed)))
            return ip;
    }
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp)
            || !flags.testFlag(QNetworkInterface::IsRunning)
            || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        if (const std::optional<QHostAddress> ip = ipv4Of(interface))
            return ip;
    }
    return std::nullopt;
}

QString localName()
{
    return QHostInfo::localHostName() + QStringLiteral(".local");
}

} // namespace LanAddress
