/*
 * Takes connections from a QTcpServer, gathers each one's bytes up to the blank line that ends an
 * HTTP header block, records that block and then acts on the chosen behaviour. It runs from Qt
 * signals, so nothing is accepted or answered unless the owning thread turns its event loop. A
 * connection gets at most one answer.
 */
#include "cannedserver.h"

#include <QTcpSocket>

#include <sys/socket.h>

#include <memory>

// Each entry in `extraHeaders` must bring its own "\r\n", because the Connection line follows it
// directly.
QByteArray CannedServer::httpReply(
    int status, const QByteArray &body, const QByteArray &extraHeaders)
{
    return "HTTP/1.1 " + QByteArray::number(status)
        + " Canned\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n" + extraHeaders + "Connection: close\r\n\r\n"
        + body;
}

CannedServer::CannedServer(QByteArray reply, Behaviour behaviour, const QHostAddress &address)
    : m_reply(std::move(reply))
    , m_behaviour(behaviour)
{
    // No port is given, so the system picks a free one and port() reports it.
    m_listening = m_server.listen(address);
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            serve(socket);
    });
}

void CannedServer::serve(QTcpSocket *socket)
{
    ++m_connections;
    // Shared pointers, because the readyRead lambda holds copies and is const: both survive
    // between calls and go with the socket.
    auto received = std::make_shared<QByteArray>();
    auto answered = std::make_shared<bool>(false);
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
        // Counts an end begun from either side.
        ++m_peerClosed;
        socket->deleteLater();
    });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [=, this] {
        *received += socket->readAll();
        const qsizetype end = received->indexOf("\r\n\r\n");
        if (end < 0 || *answered)
            return;
        *answered = true;
        // The four bytes of the blank line are kept: "GET / HTTP/1.1\r\n\r\n" has its end at 14,
        // so 18 bytes are recorded.
        m_requests.append(received->left(end + 4));
        respond(socket);
    });
}

void CannedServer::respond(QTcpSocket *socket)
{
    switch (m_behaviour) {
    case Behaviour::answer:
        socket->write(m_reply);
        // Closes after the pending reply bytes are written, so the reply is not cut short.
        socket->disconnectFromHost();
        break;
    case Behaviour::silent:
        break;
    case Behaviour::close:
        socket->disconnectFromHost();
        break;
    case Behaviour::reset: {
        // No lingering: closing now sends a reset instead of an orderly end.
        const linger hard {1, 0};
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        socket->abort();
        break;
    }
    }
}
