#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

// A loopback HTTP server that records every request's header block and then behaves as told:
// a stand-in for the Claude service's usage endpoint.
class CannedServer
{
public:
    enum class Behaviour {
        answer, // sends the canned reply and closes
        silent, // never answers
        close, // closes without answering
        reset, // resets the connection without answering
    };

    // A whole HTTP/1.1 reply with `body`, closing the connection.
    static QByteArray httpReply(
        int status, const QByteArray &body, const QByteArray &extraHeaders = {});

    explicit CannedServer(QByteArray reply = httpReply(200, "{}"),
        Behaviour behaviour = Behaviour::answer,
        const QHostAddress &address = QHostAddress::LocalHost);

    bool isListening() const { return m_listening; }
    quint16 port() const { return m_server.serverPort(); }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }
    int connections() const { return m_connections; }
    int peerClosed() const { return m_peerClosed; }
    // The header block of each request, in arrival order.
    const QList<QByteArray> &requests() const { return m_requests; }
    // Replaces the reply given from the next request on.
    void setReply(const QByteArray &reply) { m_reply = reply; }

private:
    void serve(QTcpSocket *socket);
    void respond(QTcpSocket *socket);

    QTcpServer m_server;
    QByteArray m_reply;
    Behaviour m_behaviour;
    bool m_listening = false;
    int m_connections = 0;
    int m_peerClosed = 0;
    QList<QByteArray> m_requests;
};
