#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// A second host on a private link: a network namespace joined to this one by a veth pair.
// Requests from it reach this computer from a real non-loopback address. Needs root.
class LanPeer
{
public:
    LanPeer();
    ~LanPeer();
    LanPeer(const LanPeer &) = delete;
    LanPeer &operator=(const LanPeer &) = delete;

    bool isValid() const { return m_ok; }
    // The peer's network namespace, for `ip netns exec`.
    QString namespaceName() const { return m_namespace; }

    // Sends `rawRequest` byte for byte from the peer to hostAddress:port and returns the
    // status code of the answer (0 when none came). The event loop runs meanwhile, so an app in
    // this process can answer.
    int send(quint16 port, const QByteArray &rawRequest, QByteArray *body = nullptr) const;

    QString hostAddress;
    QString peerAddress;

private:
    static bool run(const QString &program, const QStringList &args, bool quiet = false);
    static bool ip(const QStringList &args, bool quiet = false);
    bool inPeer(const QStringList &command) const;

    QString m_tag;
    QString m_namespace;
    QString m_hostLink;
    QString m_peerLink;
    bool m_ok = false;
};
