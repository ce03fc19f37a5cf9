#include "platform/socketowner.h"

#include "platform/filedescriptor.h"
#include "platform/logcategories.h"

#include <cerrno>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// TCP_ESTABLISHED in the kernel's numbering of TCP states.
constexpr quint8 kEstablished = 1;

// The address as the kernel holds it for a lookup: IPv4 for 127.x and for an IPv4 address in
// IPv6 form (a dual-stack listener sees IPv4 peers that way; the kernel finds such a socket
// under its IPv4 address either way).
bool fill(const QHostAddress &address, __be32 out[4], int &family)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4) {
        family = AF_INET;
        out[0] = htonl(v4);
        return true;
    }
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    family = AF_INET6;
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    std::memcpy(out, bytes.c, 16);
    return true;
}

} // namespace

namespace SocketOwner {

std::optional<quint32> ofTcp(
    const QHostAddress &address, quint16 port, const QHostAddress &peer, quint16 peerPort)
{
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message {};
    int family = 0;
    int peerFamily = 0;
    if (!fill(address, message.request.id.idiag_src, family)
        || !fill(peer, message.request.id.idiag_dst, peerFamily) || family != peerFamily)
        return std::nullopt;
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // No dump: the kernel looks up the one socket with exactly these two ends.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = quint8(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = htons(port);
    message.request.id.idiag_dport = htons(peerPort);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    const FileDescriptor netlink(
        ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (netlink.get() < 0) {
        qCDebug(lcPlatform) << "no socket diagnostics:" << std::strerror(errno);
        return std::nullopt;
    }
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink.get(), &message, sizeof message, 0,
            reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel)
        != ssize_t(sizeof message))
        return std::nullopt;

    alignas(nlmsghdr) char buffer[8192];
    ssize_t got;
    do {
        got = ::recv(netlink.get(), buffer, sizeof buffer, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0)
        return std::nullopt;
    for (auto *reply = reinterpret_cast<const nlmsghdr *>(buffer); NLMSG_OK(reply, quint32(got));
         reply = NLMSG_NEXT(reply, got)) {
        if (reply->nlmsg_type == NLMSG_ERROR || reply->nlmsg_type == NLMSG_DONE)
            return std::nullopt;
        if (reply->nlmsg_type == SOCK_DIAG_BY_FAMILY
            && reply->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto *socket = static_cast<const inet_diag_msg *>(NLMSG_DATA(reply));
            // A connection already closed on that side lingers as a socket without an owner,
            // which the kernel reports as user 0: only an open connection's owner is real.
            if (socket->idiag_state != kEstablished || socket->idiag_inode == 0)
                return std::nullopt;
            return socket->idiag_uid;
        }
    }
    return std::nullopt;
}

bool isThisUser(
    const QHostAddress &remote, quint16 remotePort, const QHostAddress &local, quint16 localPort)
{
    // The other end's socket: its own end is the remote address, its other end ours.
    const std::optional<quint32> owner = ofTcp(remote, remotePort, local, localPort);
    if (!owner)
        qCDebug(lcPlatform) << "owner of the connection from" << remote << remotePort
                            << "unknown; not trusted as this user";
    return owner && *owner == quint32(::geteuid());
}

} // namespace SocketOwner
