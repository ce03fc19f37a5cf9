/*
 * Finds a port on which this user already has a copy serving, by crossing a list of listening
 * sockets with HTTP probes. The listeners are read once, before any probing, and only a candidate
 * port held by this user's id is asked for /ping. The first candidate to pass both tests wins, so
 * the given port is preferred to the fallback ones.
 */
#include "server/runningcopy.h"

#include "platform/portowner.h"
#include "server/helperserver.h"
#include "server/httpmessage.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

namespace {

// A running copy answers at once; a program that does not must not hold up the start.
constexpr int kAnswerMs = 2000;

} // namespace

namespace RunningCopy {

bool answersAsTolvane(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // One deadline covers the connection and all reads together, so a peer that trickles bytes
    // cannot restart the wait.
    const QDeadlineTimer deadline(kAnswerMs);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    socket.write("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (!deadline.hasExpired()) {
        if (!socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        answer += socket.readAll();
        if (answer.size() > 65536)
            return false;
        // The answer may arrive in pieces, so it is parsed again after each one; the parse after
        // the loop judges whatever came when the peer closed or time ran out.
        if (HTTPMessage::parse(answer, true))
            break;
    }
    const std::optional<HTTPMessage> message = HTTPMessage::parse(answer, true);
    if (!message || !message->startLine.startsWith(QLatin1String("HTTP/1.1 200 ")))
        return false;
    const QJsonDocument body = QJsonDocument::fromJson(message->body);
    return body.isObject() && body.object().value(QLatin1String("name")).isString();
}

std::optional<quint16> find(quint16 port)
{
    QList<quint16> candidates {port};
    for (quint16 p = HelperServer::firstFallbackPort; p <= HelperServer::lastFallbackPort; ++p) {
        // The given port may itself lie in the fallback range and must not be probed twice.
        if (p != port)
            candidates.append(p);
    }
    const QList<PortOwner::Listener> listeners = PortOwner::listeners();
    const quint32 self = PortOwner::thisUser();
    for (const quint16 candidate : candidates) {
        const bool ours = std::any_of(listeners.cbegin(), listeners.cend(),
            [&](const PortOwner::Listener &l) { return l.port == candidate && l.uid == self; });
        if (ours && answersAsTolvane(candidate))
            return candidate;
    }
    return std::nullopt;
}

} // namespace RunningCopy
