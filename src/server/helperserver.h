#pragma once

#include "claude/claudecode.h"
#include "server/connectionbudget.h"
#include "server/request.h"
#include "server/response.h"

#include <QAbstractSocket>
#include <QHash>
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
// whether the kernel says it is this user's. What it holds is bounded: a request head of at most
// 32 KiB, a request of at most 1,000,000 bytes, each connection at most 10 seconds, and the
// connections and bytes of each peer and of all (ConnectionBudget). Everything runs on the
// thread that owns it.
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
    // program holds the port, it listens on the first free fallback port instead; when the port
    // stays taken all the same, it says "Waiting: …" and tries again after 1, 2, 4, … up to 60
    // seconds, advertising once it listens.
    void start(const QString &serviceName);
    // The port listened on once started, else the configured one.
    quint16 port() const;
    bool isListening() const;
    // The port asked for, which port() differs from after a fallback.
    quint16 configuredPort() const { return m_port; }

    // The request a complete message makes: method and target from the start line, the target
    // without its query.
    static Request requestFor(const HTTPMessage &message, bool isLoopback);

    // The most a request head (start line and header fields up to the blank line) may take;
    // past it the connection is closed without an answer.
    static constexpr qsizetype headLimit = 32 * 1024;
    // The most a whole request may take.
    static constexpr qsizetype requestLimit = 1000000;

    // The connections open now and the bytes of requests they hold.
    const ConnectionBudget &budget() const { return m_budget; }

    // The longest a request is held for a later answer: past Claude Code's own longest wait.
    static constexpr int longestHoldMs = 610000;
    // Answers a request its handler held (Response::hold()); false when it is no longer held
    // (answered already, or closed by its peer).
    bool answerHeld(quint64 connection, const Response &response);
    // How many requests are held now.
    qsizetype heldCount() const { return m_held.size(); }

Q_SIGNALS:
    // Each status text: "Listening on port …", "Waiting: …", "Server failed: …".
    void statusChanged(const QString &status);
    // Listening began, at start or at a later try; port() is now the port listened on.
    void listening();
    // A held request ended before it was answered: its peer closed the connection, or it was
    // held for longestHoldMs.
    void heldEnded(quint64 connection);

private:
    class Connection;

    void tryListening();
    bool listenBesideAnotherUser();
    void acceptConnections();
    void receive(Connection &connection);
    void respond(Connection &connection, const HTTPMessage &message);
    void write(QTcpSocket *socket, const Response &response);
    void forget(const Connection &connection);
    void releaseMemoryIfDue();
    void onAcceptError(QAbstractSocket::SocketError error);
    void retryAccepting();
    void report(const QString &status);
    QString listeningText() const;

    RequestHandler &m_handler;
    quint16 m_port;
    QString m_serviceName;
    QTcpServer *m_server;
    AvahiAdvertiser *m_advertiser;
    QTimer *m_acceptRetry;
    QTimer *m_listenRetry;
    ConnectionBudget m_budget;
    // The connections whose requests wait for a later answer, by id.
    QHash<quint64, Connection *> m_held;
    quint64 m_nextConnection = 1;
    int m_listenFailures = 0;
    bool m_started = false;
    bool m_acceptPaused = false;
    bool m_acceptStalled = false;
    bool m_refusing = false;
};
