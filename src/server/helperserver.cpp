#include "server/helperserver.h"

#include "platform/avahiadvertiser.h"
#include "platform/fdlimit.h"
#include "platform/logcategories.h"
#include "platform/memory.h"
#include "platform/portowner.h"
#include "platform/socketowner.h"
#include "server/httpmessage.h"
#include "server/requesthandler.h"
#include "server/trust.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QTimerEvent>

namespace {

// The tablet app browses for this type: it keeps the name of an earlier release.
const QString kServiceType = QStringLiteral("_sablewick._tcp");
constexpr qint64 kReadSize = 65536;
constexpr int kConnectionLifetimeMs = 10000;
constexpr int kAcceptRetryMs = 500;
constexpr int kListenRetryMaxSeconds = 60;
// Connections the kernel completes before they are taken: Qt's default of 50 overflows in a
// burst (many sessions' hooks at once, or a flood being refused), and an overflow costs the
// client a second or more before its connection is tried again.
constexpr int kListenBacklog = 1024;
const QByteArray kHeaderEnd = QByteArrayLiteral("\r\n\r\n");

void cancel(QTcpSocket *socket)
{
    socket->abort();
    socket->deleteLater();
}

QString listenFailure(const QTcpServer &server, quint16 port)
{
    switch (server.serverError()) {
    case QAbstractSocket::AddressInUseError:
        return QCoreApplication::translate(
            "HelperServer", "port %1 is already in use by another program")
            .arg(port);
    case QAbstractSocket::SocketAccessError:
        return QCoreApplication::translate("HelperServer", "not allowed to listen on port %1")
            .arg(port);
    default:
        return server.errorString();
    }
}

// A taken port frees itself when the other program ends, and descriptors or memory come back;
// anything else (a port this user may not bind) stays as it is.
bool passes(QAbstractSocket::SocketError error)
{
    return error == QAbstractSocket::AddressInUseError
        || error == QAbstractSocket::SocketResourceError;
}

// The wait after `failures` failed tries to listen: 1, 2, 4, … seconds, at most a minute.
int listenRetrySeconds(int failures)
{
    // 2^6 passes the cap; a large count is never shifted.
    return failures >= 6 ? kListenRetryMaxSeconds : 1 << qMax(failures, 0);
}

QString acceptFailure(const QTcpServer &server, QAbstractSocket::SocketError error)
{
    if (error == QAbstractSocket::SocketResourceError)
        return QCoreApplication::translate(
            "HelperServer", "cannot accept connections: too many open files or out of memory");
    return QCoreApplication::translate("HelperServer", "cannot accept connections: %1")
        .arg(server.errorString());
}

} // namespace

// One accepted connection while the server holds it: the bytes read so far, counted against
// its peer until they are dropped, and its lifetime. A child of its socket, so it ends with it,
// however that happens (answered, cancelled, timed out, the server gone).
class HelperServer::Connection : public QObject
{
public:
    Connection(
        HelperServer &server, QTcpSocket *socket, const ConnectionBudget::Peer &peer, quint64 id)
        : QObject(socket)
        , server(server)
        , socket(socket)
        , peer(peer)
        , id(id)
    {
        // No connection outlives this, whatever it is doing. The timer goes with the
        // connection: a single-shot timer would outlive it, a few hundred bytes each for 10
        // seconds, megabytes under a stream of short connections.
        m_lifetime = startTimer(kConnectionLifetimeMs, Qt::PreciseTimer);
    }
    // The socket is half destroyed by now: only what is ours is touched.
    ~Connection() override { server.forget(*this); }

    // Its request waits for a later answer: it lives as long as a hold may last.
    void hold()
    {
        held = true;
        killTimer(m_lifetime);
        m_lifetime = startTimer(HelperServer::longestHoldMs, Qt::CoarseTimer);
    }

    HelperServer &server;
    QTcpSocket *const socket;
    const ConnectionBudget::Peer peer;
    const quint64 id;
    QByteArray buffer;
    // Where the head ends (after its blank line) once that has arrived.
    qsizetype headEnd = -1;
    // Its request is held for a later answer, not given one yet.
    bool held = false;

protected:
    void timerEvent(QTimerEvent *event) override
    {
        killTimer(event->timerId());
        cancel(socket);
    }

private:
    int m_lifetime = 0;
};

HelperServer::HelperServer(RequestHandler &handler, quint16 port, QObject *parent)
    : QObject(parent)
    , m_handler(handler)
    , m_port(port)
    , m_server(new QTcpServer(this))
    , m_advertiser(new AvahiAdvertiser(this))
    , m_acceptRetry(new QTimer(this))
    , m_listenRetry(new QTimer(this))
{
    m_acceptRetry->setSingleShot(true);
    connect(m_acceptRetry, &QTimer::timeout, this, &HelperServer::retryAccepting);
    m_listenRetry->setSingleShot(true);
    connect(m_listenRetry, &QTimer::timeout, this, &HelperServer::tryListening);
    m_server->setListenBacklogSize(kListenBacklog);
    connect(m_server, &QTcpServer::newConnection, this, &HelperServer::acceptConnections);
    connect(m_server, &QTcpServer::acceptError, this, &HelperServer::onAcceptError);
}

HelperServer::~HelperServer()
{
    // The open connections are the listener's children and give their counts back as they go,
    // which needs the budget still there.
    delete m_server;
}

void HelperServer::start(const QString &serviceName)
{
    if (m_started)
        return;
    m_started = true;
    m_serviceName = serviceName;
    // Each idle connection holds a descriptor; the default soft limit (often 1024) is too few.
    FdLimit::raiseToHardLimit();
    tryListening();
}

void HelperServer::tryListening()
{
    if (!m_server->listen(QHostAddress::Any, m_port)) {
        const QAbstractSocket::SocketError error = m_server->serverError();
        const QString failure = listenFailure(*m_server, m_port);
        if (!listenBesideAnotherUser()) {
            if (!passes(error)) {
                qCWarning(lcServer) << "cannot listen:" << failure;
                report(tr("Server failed: %1").arg(failure));
                return;
            }
            // This user's other program, or every fallback port taken: such a program ends
            // some day, and a service manager should not see a healthy process that never
            // serves.
            const int seconds = listenRetrySeconds(m_listenFailures++);
            if (m_listenFailures == 1)
                qCWarning(lcServer) << "cannot listen:" << failure << "; trying again";
            //: %1 says why, e.g. "port 47823 is already in use by another program"; %2 is a
            //: number of seconds.
            report(tr("Waiting: %1; trying again in %2 s").arg(failure, QString::number(seconds)));
            m_listenRetry->start(seconds * 1000);
            return;
        }
    }
    m_listenFailures = 0;
    report(listeningText());
    m_advertiser->advertise(m_serviceName, kServiceType, port());
    Q_EMIT listening();
}

bool HelperServer::listenBesideAnotherUser()
{
    // Only another user's program moves us: on a shared machine every user's Tolvane needs a
    // port of its own. Anything of this user's on the port is waited for instead.
    if (m_port == 0 || m_server->serverError() != QAbstractSocket::AddressInUseError)
        return false;
    const std::optional<quint32> owner = PortOwner::ofPort(m_port);
    if (!owner || *owner == PortOwner::thisUser())
        return false;
    for (quint16 port = firstFallbackPort; port <= lastFallbackPort; ++port) {
        if (port != m_port && m_server->listen(QHostAddress::Any, port)) {
            qCWarning(lcServer) << "port" << m_port << "belongs to user" << *owner
                                << "; listening on port" << port << "instead";
            return true;
        }
    }
    return false;
}

bool HelperServer::isListening() const
{
    return m_server->isListening();
}

quint16 HelperServer::port() const
{
    return m_server->isListening() ? m_server->serverPort() : m_port;
}

Request HelperServer::requestFor(const HTTPMessage &message, bool isLoopback)
{
    const QStringList parts = message.startLine.split(u' ', Qt::SkipEmptyParts);
    const QString target = parts.value(1, QStringLiteral("/"));
    Request request;
    request.method = parts.value(0);
    request.path = target.split(u'?', Qt::SkipEmptyParts).value(0, QStringLiteral("/"));
    request.headers = message.headers;
    request.body = message.body;
    request.isLoopback = isLoopback;
    return request;
}

void HelperServer::acceptConnections()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        const QHostAddress address = socket->peerAddress();
        // Who the peer is decides what it may hold; on loopback that is the user owning the
        // other end, which the kernel tells for this one connection.
        const std::optional<quint32> owner = Trust::isLoopback(address)
            ? SocketOwner::ofTcp(
                address, socket->peerPort(), socket->localAddress(), socket->localPort())
            : std::nullopt;
        const ConnectionBudget::Peer peer
            = ConnectionBudget::peerOf(address, owner, PortOwner::thisUser());
        if (!m_budget.admit(peer)) {
            // Said once while it lasts: a flood must not flood the log as well.
            if (!m_refusing)
                qCWarning(lcServer)
                    << "too many connections; refusing some, the first from" << address.toString();
            m_refusing = true;
            cancel(socket);
            continue;
        }
        auto *connection = new Connection(*this, socket, peer, m_nextConnection++);
        // Qt keeps at most this many unread bytes per connection, so each read takes one chunk;
        // nothing is allocated before bytes arrive.
        socket->setReadBufferSize(kReadSize);
        connect(socket, &QTcpSocket::readyRead, connection,
            [this, connection] { receive(*connection); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::errorOccurred, socket, [socket] { cancel(socket); });
    }
}

void HelperServer::receive(Connection &connection)
{
    QTcpSocket *socket = connection.socket;
    QByteArray &buffer = connection.buffer;
    while (socket->bytesAvailable() > 0) {
        // Counted before it is held: past its peer's budget, or all peers', the connection goes
        // instead.
        const qint64 size = qMin(socket->bytesAvailable(), kReadSize);
        if (!m_budget.take(connection.peer, size)) {
            qCDebug(lcServer) << "budget of" << socket->peerAddress().toString()
                              << "spent; closing a connection";
            cancel(socket);
            return;
        }
        // The parser finds nothing before the blank line exists, so until then only the new
        // bytes are searched; a slow sender cannot make every read re-scan a large buffer.
        const qsizetype searchFrom = qMax<qsizetype>(0, buffer.size() - (kHeaderEnd.size() - 1));
        // Sized to what is there: read(kReadSize) would keep a 64 KiB block for a few bytes.
        const QByteArray chunk = socket->read(size);
        m_budget.give(connection.peer, size - chunk.size());
        buffer += chunk;
        if (connection.headEnd < 0) {
            const qsizetype found = buffer.indexOf(kHeaderEnd, searchFrom);
            if (found >= 0)
                connection.headEnd = found + kHeaderEnd.size();
            // Without its blank line so far, the head ends one byte after the buffer at best.
            if ((found >= 0 ? connection.headEnd : buffer.size() + 1) > headLimit) {
                cancel(socket);
                return;
            }
        }
        if (connection.headEnd >= 0) {
            if (const auto message = HTTPMessage::parse(buffer, false)) {
                respond(connection, *message);
                return;
            }
        }
        if (buffer.size() > requestLimit) {
            cancel(socket);
            return;
        }
    }
}

void HelperServer::respond(Connection &connection, const HTTPMessage &message)
{
    QTcpSocket *socket = connection.socket;
    // One request per connection: whatever follows is never read, and what was read is done
    // with (the message holds its own copy).
    disconnect(socket, &QTcpSocket::readyRead, &connection, nullptr);
    m_budget.give(connection.peer, connection.buffer.size());
    connection.buffer = QByteArray();
    releaseMemoryIfDue();

    Request request = requestFor(message, Trust::isLoopback(socket->peerAddress()));
    // The kernel's answer when the connection came: a socket's owner never changes.
    request.fromOwner = connection.peer.isThisUser();
    // An IPv4 peer of the dual-stack listener shows as ::ffff:a.b.c.d; people know a.b.c.d.
    bool isIPv4 = false;
    const quint32 v4 = socket->peerAddress().toIPv4Address(&isIPv4);
    request.peerAddress = isIPv4 ? QHostAddress(v4).toString() : socket->peerAddress().toString();
    request.connection = connection.id;
    const Response response = m_handler.handle(request);
    if (response.held) {
        qCDebug(lcServer) << request.method << request.path << "from"
                          << socket->peerAddress().toString() << "-> held";
        connection.hold();
        m_held.insert(connection.id, &connection);
        return;
    }
    qCDebug(lcServer) << request.method << request.path << "from"
                      << socket->peerAddress().toString() << "->" << response.statusCode;
    write(socket, response);
}

bool HelperServer::answerHeld(quint64 id, const Response &response)
{
    Connection *connection = m_held.take(id);
    if (!connection)
        return false;
    connection->held = false;
    qCDebug(lcServer) << "held request answered ->" << response.statusCode;
    write(connection->socket, response);
    return true;
}

void HelperServer::write(QTcpSocket *socket, const Response &response)
{
    QByteArray bytes;
    bytes.reserve(128 + response.body.size());
    bytes += "HTTP/1.1 " + QByteArray::number(response.statusCode) + ' '
        + (response.statusCode == 200 ? "OK" : "Error") + "\r\n";
    bytes += "Content-Type: " + response.contentType.toUtf8() + "\r\n";
    bytes += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    for (const auto &[name, value] : response.headers)
        bytes += name + ": " + value + "\r\n";
    bytes += "Connection: close\r\n\r\n";
    bytes += response.body;
    socket->write(bytes);
    // Sent now as far as the socket takes it: an answer given on the way out (a held request let
    // go at quit) has no event loop after it.
    socket->flush();
    // Closes once everything is written; a failed write ends in errorOccurred instead.
    socket->disconnectFromHost();
}

void HelperServer::forget(const Connection &connection)
{
    if (connection.held && m_held.remove(connection.id) > 0) {
        // Later: this runs while the socket is being deleted.
        const quint64 id = connection.id;
        QMetaObject::invokeMethod(
            this, [this, id] { Q_EMIT heldEnded(id); }, Qt::QueuedConnection);
    }
    m_budget.give(connection.peer, connection.buffer.size());
    m_budget.leave(connection.peer);
    if (m_budget.connections() == 0)
        m_refusing = false;
    releaseMemoryIfDue();
}

void HelperServer::releaseMemoryIfDue()
{
    // After a burst the allocator keeps what the connections freed; handed back once the burst
    // is over, not for each connection. From the event loop: the sockets that have just gone
    // are deleted by then, the last one included.
    if (m_budget.releaseDue())
        QMetaObject::invokeMethod(this, &Memory::releaseFreed, Qt::QueuedConnection);
}

void HelperServer::onAcceptError(QAbstractSocket::SocketError error)
{
    // QTcpServer stops accepting after any failed accept. On Linux these failures pass (out of
    // descriptors or memory, a connection aborted before it was taken), so try again shortly
    // rather than stay deaf until the program restarts.
    m_acceptPaused = true;
    if (!m_acceptStalled) {
        m_acceptStalled = true;
        report(tr("Waiting: %1").arg(acceptFailure(*m_server, error)));
    }
    m_acceptRetry->start(kAcceptRetryMs);
}

void HelperServer::retryAccepting()
{
    if (m_acceptPaused) {
        m_acceptPaused = false;
        m_server->resumeAccepting();
        // Recovered once a whole interval passes without another failure.
        m_acceptRetry->start(kAcceptRetryMs);
        return;
    }
    if (m_acceptStalled) {
        m_acceptStalled = false;
        report(listeningText());
    }
}

void HelperServer::report(const QString &status)
{
    qCInfo(lcServer) << status;
    Q_EMIT statusChanged(status);
}

QString HelperServer::listeningText() const
{
    return tr("Listening on port %1").arg(port());
}

QString HelperServer::serviceType()
{
    return kServiceType;
}
