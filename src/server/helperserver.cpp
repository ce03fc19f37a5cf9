#include "server/helperserver.h"

#include "platform/avahiadvertiser.h"
#include "platform/fdlimit.h"
#include "platform/logcategories.h"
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

namespace {

// The tablet app browses for this type: it keeps the name of an earlier release.
const QString kServiceType = QStringLiteral("_sablewick._tcp");
constexpr qint64 kReadSize = 65536;
constexpr qsizetype kBufferLimit = 1000000;
constexpr int kConnectionLifetimeMs = 10000;
constexpr int kAcceptRetryMs = 500;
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

QString acceptFailure(const QTcpServer &server, QAbstractSocket::SocketError error)
{
    if (error == QAbstractSocket::SocketResourceError)
        return QCoreApplication::translate(
            "HelperServer", "cannot accept connections: too many open files or out of memory");
    return QCoreApplication::translate("HelperServer", "cannot accept connections: %1")
        .arg(server.errorString());
}

} // namespace

HelperServer::HelperServer(RequestHandler &handler, quint16 port, QObject *parent)
    : QObject(parent)
    , m_handler(handler)
    , m_port(port)
    , m_server(new QTcpServer(this))
    , m_advertiser(new AvahiAdvertiser(this))
    , m_acceptRetry(new QTimer(this))
{
    m_acceptRetry->setSingleShot(true);
    connect(m_acceptRetry, &QTimer::timeout, this, &HelperServer::retryAccepting);
    connect(m_server, &QTcpServer::newConnection, this, &HelperServer::acceptConnections);
    connect(m_server, &QTcpServer::acceptError, this, &HelperServer::onAcceptError);
}

HelperServer::~HelperServer() = default;

void HelperServer::start(const QString &serviceName)
{
    if (m_server->isListening())
        return;
    // Each idle connection holds a descriptor; the default soft limit (often 1024) is too few.
    FdLimit::raiseToHardLimit();
    if (!m_server->listen(QHostAddress::Any, m_port)) {
        const QString failure = listenFailure(*m_server, m_port);
        if (!listenBesideAnotherUser()) {
            qCWarning(lcServer) << "cannot listen:" << failure;
            report(tr("Server failed: %1").arg(failure));
            return;
        }
    }
    report(listeningText());
    m_advertiser->advertise(serviceName, kServiceType, port());
}

bool HelperServer::listenBesideAnotherUser()
{
    // Only another user's program moves us: on a shared machine every user's Tolvane needs a
    // port of its own. Anything of this user's on the port is a fault to report.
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
        // Qt keeps at most this many unread bytes per connection, so each read takes one chunk;
        // nothing is allocated before bytes arrive.
        socket->setReadBufferSize(kReadSize);
        connect(socket, &QTcpSocket::readyRead, this,
            [this, socket, buffer = QByteArray(), headerComplete = false]() mutable {
                receive(socket, buffer, headerComplete);
            });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::errorOccurred, socket, [socket] { cancel(socket); });
        // No connection outlives this, whatever it is doing.
        QTimer::singleShot(
            kConnectionLifetimeMs, Qt::PreciseTimer, socket, [socket] { cancel(socket); });
    }
}

void HelperServer::receive(QTcpSocket *socket, QByteArray &buffer, bool &headerComplete)
{
    while (socket->bytesAvailable() > 0) {
        // The parser finds nothing before the blank line exists, so until then only the new
        // bytes are searched; a slow sender cannot make every read re-scan a large buffer.
        const qsizetype searchFrom = qMax<qsizetype>(0, buffer.size() - (kHeaderEnd.size() - 1));
        // Sized to what is there: read(kReadSize) would keep a 64 KiB block for a few bytes.
        buffer += socket->read(qMin(socket->bytesAvailable(), kReadSize));
        if (!headerComplete)
            headerComplete = buffer.indexOf(kHeaderEnd, searchFrom) >= 0;
        if (headerComplete) {
            if (const auto message = HTTPMessage::parse(buffer, false)) {
                respond(socket, *message);
                return;
            }
        }
        if (buffer.size() > kBufferLimit) {
            cancel(socket);
            return;
        }
    }
}

void HelperServer::respond(QTcpSocket *socket, const HTTPMessage &message)
{
    // One request per connection: whatever follows is never read.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);

    Request request = requestFor(message, Trust::isLoopback(socket->peerAddress()));
    // Asked for this one connection, only where it can matter.
    request.fromOwner = request.isLoopback
        && SocketOwner::isThisUser(
            socket->peerAddress(), socket->peerPort(), socket->localAddress(), socket->localPort());
    const Response response = m_handler.handle(request);
    qCDebug(lcServer) << request.method << request.path << "from"
                      << socket->peerAddress().toString() << "->" << response.statusCode;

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
    // Closes once everything is written; a failed write ends in errorOccurred instead.
    socket->disconnectFromHost();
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
