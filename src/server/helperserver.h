#pragma once

#include "claude/claudecode.h"
#include "server/request.h"
#include "server/response.h"

#include <QAbstractSocket>
#include <QObject>
#include <QString>

class AvahiAdvertiser;
class RequestHandler;
class QTcpServer;
class QTcpSocket;
class QTimer;
struct HTTPMessage;

// A minimal HTTP/1.1 server: one request per connection, answered by its handler, then closed.
// Listens on every interface (IPv4 and IPv6) and advertises itself over DNS-SD. It knows nothing
// of routes or callers; it only tells the handler whether the peer is on loopback and, if so,
// whether the kernel says it is this user's. Everything runs on the thread that owns it.
class HelperServer : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 defaultPort = ClaudeCode::defaultPort;
    // Where a server goes when another user's program holds its port, first free one first.
    static constexpr quint16 firstFallbackPort = 47824;
    static constexpr quint16 lastFallbackPort = 47839;
    // The DNS-SD type every Tolvane advertises, and browses for to find the others.
    static QString serviceType();

    // `handler` answers every request and must outlive the server. `port` 0 listens on a free
    // port (tests); port() then tells which.
    explicit HelperServer(
        RequestHandler &handler, quint16 port = defaultPort, QObject *parent = nullptr);
    ~HelperServer() override;

    // Listens and advertises the service under `serviceName`; called once. When another user's
    // program holds the port, it listens on the first free fallback port instead.
    void start(const QString &serviceName);
    // The port listened on once started, else the configured one.
    quint16 port() const;
    bool isListening() const;
    // The port asked for, which port() differs from after a fallback.
    quint16 configuredPort() const { return m_port; }

    // The request a complete message makes: method and target from the start line, the target
    // without its query.
    static Request requestFor(const HTTPMessage &message, bool isLoopback);

Q_SIGNALS:
    // Each status text: "Listening on port …", "Waiting: …", "Server failed: …".
    void statusChanged(const QString &status);

private:
    bool listenBesideAnotherUser();
    void acceptConnections();
    void receive(QTcpSocket *socket, QByteArray &buffer, bool &headerComplete);
    void respond(QTcpSocket *socket, const HTTPMessage &message);
    void onAcceptError(QAbstractSocket::SocketError error);
    void retryAccepting();
    void report(const QString &status);
    QString listeningText() const;

    RequestHandler &m_handler;
    quint16 m_port;
    QTcpServer *m_server;
    AvahiAdvertiser *m_advertiser;
    QTimer *m_acceptRetry;
    bool m_acceptPaused = false;
    bool m_acceptStalled = false;
};
