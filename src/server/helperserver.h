#pragma once

#include "claude/claudecode.h"
#include "server/request.h"
#include "server/response.h"

#include <QAbstractSocket>
#include <QObject>
#include <QString>

#include <functional>

class AvahiAdvertiser;
class QHostAddress;
class QTcpServer;
class QTcpSocket;
class QTimer;
struct HTTPMessage;

// A minimal HTTP/1.1 server: one request per connection, answered by `handler`, then closed.
// Listens on every interface (IPv4 and IPv6) and advertises itself over DNS-SD. Everything runs
// on the thread that owns it.
class HelperServer : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 defaultPort = ClaudeCode::defaultPort;
    // Where a server goes when another user's program holds its port, first free one first.
    static constexpr quint16 firstFallbackPort = 47824;
    static constexpr quint16 lastFallbackPort = 47839;

    // `port` 0 listens on a free port (tests); port() then tells which.
    explicit HelperServer(quint16 port = defaultPort, QObject *parent = nullptr);
    ~HelperServer() override;

    // Produces the answer to each request; called on the owning thread, one request at a time.
    std::function<Response(const Request &)> handler
        = [](const Request &) { return Response::status(404); };
    // Receives each status text: "Listening on port …", "Waiting: …", "Server failed: …".
    std::function<void(const QString &)> onStateChange = [](const QString &) {};

    // Listens and advertises the service under `serviceName`; called once. When another user's
    // program holds the port, it listens on the first free fallback port instead.
    void start(const QString &serviceName);
    // The port listened on once started, else the configured one.
    quint16 port() const;
    bool isListening() const;
    // The port asked for, which port() differs from after a fallback.
    quint16 configuredPort() const { return m_port; }

    // 127.0.0.0/8, ::1, and IPv4-mapped or IPv4-compatible IPv6 forms of 127.0.0.0/8.
    static bool isLoopback(const QHostAddress &address);
    // A host given by name is loopback only when it is exactly "localhost".
    static bool isLoopbackName(const QString &hostName);
    // Whether a Host header names this computer: a loopback address or "localhost" (in any
    // letter case, as host names go), with or without a port.
    static bool isLoopbackHostHeader(const QString &host);

    // The request a complete message makes: method and target from the start line, the target
    // without its query.
    static Request requestFor(const HTTPMessage &message, bool isLoopback);

private:
    bool listenBesideAnotherUser();
    void acceptConnections();
    void receive(QTcpSocket *socket, QByteArray &buffer, bool &headerComplete);
    void respond(QTcpSocket *socket, const HTTPMessage &message);
    void onAcceptError(QAbstractSocket::SocketError error);
    void retryAccepting();
    void report(const QString &status);
    QString listeningText() const;

    quint16 m_port;
    QTcpServer *m_server;
    AvahiAdvertiser *m_advertiser;
    QTimer *m_acceptRetry;
    bool m_acceptPaused = false;
    bool m_acceptStalled = false;
};
