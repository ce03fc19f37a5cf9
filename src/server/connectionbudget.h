#pragma once

#include <QHash>
#include <QHostAddress>
#include <QtGlobal>

#include <optional>

// How many connections, and how many bytes of requests not yet answered, the server holds for
// each peer and in all, so that nobody on the network or on this computer can grow it without
// bound. A peer is an address on the network (an IPv6 one by its /64, since a host may pick any
// address in it) or, on loopback, a user of this computer: every local user arrives from
// 127.0.0.1, and another user must not take the slots this user's hooks need. This user's own
// connections have a pool of their own that nobody else can fill.
class ConnectionBudget
{
public:
    struct Limits
    {
        // Each address on the network and each other user of this computer: a browser opens
        // about six connections per host, and several devices may share one address behind NAT.
        int peerConnections = 64;
        // Enough for the 64 connections' request heads, or two requests of the largest size.
        qint64 peerBytes = 2 * 1024 * 1024;
        // Every peer but this user, together.
        int strangerConnections = 512;
        qint64 strangerBytes = 16 * 1024 * 1024;
        // This user's own loopback connections: hook posts from many sessions at once and the
        // prompts held open for minutes, with a wide margin; a limit only against a runaway.
        int ownConnections = 1024;
        qint64 ownBytes = 64 * 1024 * 1024;
    };

    struct Peer
    {
        enum class Kind : quint8 {
            thisUser,
            otherUser,
            // A loopback peer whose owner the kernel could not tell.
            unknownUser,
            ipv4,
            ipv6Prefix,
        };
        Kind kind = Kind::unknownUser;
        // The user id, the IPv4 address, or the first 64 bits of the IPv6 address.
        quint64 id = 0;

        bool isThisUser() const { return kind == Kind::thisUser; }
        friend bool operator==(const Peer &, const Peer &) = default;
        friend size_t qHash(const Peer &peer, size_t seed = 0)
        {
            return qHashMulti(seed, quint8(peer.kind), peer.id);
        }
    };

    // The peer a connection from `address` counts against; `owner` is the kernel's answer for a
    // loopback connection (none when it could not tell), `thisUser` the user this app runs as.
    static Peer peerOf(const QHostAddress &address, std::optional<quint32> owner, quint32 thisUser);

    ConnectionBudget() = default;
    explicit ConnectionBudget(const Limits &limits);

    // Counts a new connection from `peer`, or refuses it (counting nothing) when it would pass a
    // limit.
    bool admit(const Peer &peer);
    // A connection from `peer` has ended.
    void leave(const Peer &peer);
    // Counts `bytes` more held for `peer`, or refuses them (counting nothing) when they would
    // pass a limit.
    bool take(const Peer &peer, qint64 bytes);
    // `bytes` held for `peer` were dropped.
    void give(const Peer &peer, qint64 bytes);

    int connections() const { return m_own.connections + m_strangers.connections; }
    qint64 bytes() const { return m_own.bytes + m_strangers.bytes; }
    int connectionsOf(const Peer &peer) const;

    // True, once, when what the connections hold has fallen well below its last high point, or
    // when the last connection has gone after megabytes came and went: the times to hand freed
    // memory back to the system. Cheap enough to ask after every change.
    bool releaseDue();

private:
    struct Usage
    {
        int connections = 0;
        qint64 bytes = 0;
    };

    qint64 footprint() const;
    void noteFootprint();

    Limits m_limits;
    Usage m_own;
    Usage m_strangers;
    // Strangers only; this user is m_own.
    QHash<Peer, Usage> m_peers;
    // The footprint's high point since memory was last handed back.
    qint64 m_peak = 0;
    // What connections and their bytes took, held or not, since it was last handed back with
    // every connection gone.
    qint64 m_churn = 0;
};
