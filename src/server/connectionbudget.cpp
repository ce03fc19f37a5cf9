#include "server/connectionbudget.h"

#include "server/trust.h"

namespace {

// What a connection costs the process besides its bytes (socket objects, Qt's and ours), about
// what 1,000 idle connections were measured to add.
constexpr qint64 kConnectionCost = 4096;
// Memory is handed back when at least this much held at once has been freed, leaving at most
// an eighth of the high point; or when every connection has gone after this much came and
// went. A trim walks the whole heap: not for every closed connection, nor every few requests.
constexpr qint64 kReleaseStep = 4 * 1024 * 1024;
constexpr qint64 kReleaseRatio = 8;
constexpr qint64 kReleaseChurn = 1024 * 1024;

} // namespace

ConnectionBudget::ConnectionBudget(const Limits &limits)
    : m_limits(limits)
{
}

ConnectionBudget::Peer ConnectionBudget::peerOf(
    const QHostAddress &address, std::optional<quint32> owner, quint32 thisUser)
{
    if (Trust::isLoopback(address)) {
        if (!owner)
            return {Peer::Kind::unknownUser, 0};
        return {*owner == thisUser ? Peer::Kind::thisUser : Peer::Kind::otherUser, *owner};
    }
    // A dual-stack listener sees IPv4 peers in their IPv6 form.
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return {Peer::Kind::ipv4, v4};
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    quint64 prefix = 0;
    for (int i = 0; i < 8; ++i)
        prefix = (prefix << 8) | v6[i];
    return {Peer::Kind::ipv6Prefix, prefix};
}

bool ConnectionBudget::admit(const Peer &peer)
{
    // A refused connection was made and dropped all the same.
    m_churn += kConnectionCost;
    if (peer.isThisUser()) {
        if (m_own.connections >= m_limits.ownConnections)
            return false;
        ++m_own.connections;
    } else {
        if (m_strangers.connections >= m_limits.strangerConnections)
            return false;
        Usage &usage = m_peers[peer];
        if (usage.connections >= m_limits.peerConnections)
            return false;
        ++usage.connections;
        ++m_strangers.connections;
    }
    noteFootprint();
    return true;
}

void ConnectionBudget::leave(const Peer &peer)
{
    if (peer.isThisUser()) {
        --m_own.connections;
        return;
    }
    --m_strangers.connections;
    const auto usage = m_peers.find(peer);
    if (usage == m_peers.end())
        return;
    if (--usage->connections <= 0 && usage->bytes <= 0)
        m_peers.erase(usage);
}

bool ConnectionBudget::take(const Peer &peer, qint64 bytes)
{
    if (peer.isThisUser()) {
        if (m_own.bytes + bytes > m_limits.ownBytes)
            return false;
        m_own.bytes += bytes;
    } else {
        if (m_strangers.bytes + bytes > m_limits.strangerBytes)
            return false;
        Usage &usage = m_peers[peer];
        if (usage.bytes + bytes > m_limits.peerBytes)
            return false;
        usage.bytes += bytes;
        m_strangers.bytes += bytes;
    }
    m_churn += bytes;
    noteFootprint();
    return true;
}

void ConnectionBudget::give(const Peer &peer, qint64 bytes)
{
    if (peer.isThisUser()) {
        m_own.bytes -= bytes;
        return;
    }
    m_strangers.bytes -= bytes;
    const auto usage = m_peers.find(peer);
    if (usage != m_peers.end())
        usage->bytes -= bytes;
}

int ConnectionBudget::connectionsOf(const Peer &peer) const
{
    return peer.isThisUser() ? m_own.connections : m_peers.value(peer).connections;
}

bool ConnectionBudget::releaseDue()
{
    const qint64 now = footprint();
    // Most of what was held at once is gone, though the last connections may take a while.
    const bool fallen = m_peak - now >= kReleaseStep && now <= m_peak / kReleaseRatio;
    // Everything is gone after much came and went: a flood of short connections never holds
    // much at once, but leaves the heap as large as one that did.
    const bool over = connections() == 0 && m_churn >= kReleaseChurn;
    if (!fallen && !over)
        return false;
    m_peak = now;
    if (over)
        m_churn = 0;
    return true;
}

qint64 ConnectionBudget::footprint() const
{
    return bytes() + qint64(connections()) * kConnectionCost;
}

void ConnectionBudget::noteFootprint()
{
    m_peak = qMax(m_peak, footprint());
}
