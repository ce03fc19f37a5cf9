#include "net/httpclient.h"

#include "base/later.h"
#include "net/httpresponsereader.h"

#include <QCoreApplication>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace HttpClient {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("HttpClient", text);
}

// One request in flight, shared by the socket's handlers.
struct Exchange
{
    Exchange(QTcpSocket *socket, qsizetype maxBody)
        : socket(socket)
        , reader(maxBody)
    {
    }
    QTcpSocket *socket;
    std::function<void(HttpReply)> deliver;
    HttpResponseReader reader;
    qsizetype maxBody = 0;
    int timeoutMs = 0;
    // The outcome is known; later signals are ignored.
    bool settled = false;
};

QString socketProblem(const QTcpSocket *socket)
{
    switch (socket->error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return tr("connection refused");
    case QAbstractSocket::HostNotFoundError:
        return tr("no such computer on the network");
    case QAbstractSocket::SocketTimeoutError:
        return tr("no answer");
    default:
        return socket->errorString();
    }
}

HttpReply replyOf(Exchange &exchange)
{
    HttpResponseReader &reader = exchange.reader;
    HttpReply reply;
    switch (reader.progress()) {
    case HttpResponseReader::Progress::needMore:
    case HttpResponseReader::Progress::malformed:
        reply.problem = reader.receivedAnything()
            ? tr("its answer is not one Tolvane understands")
            : tr("it closed the connection without an answer");
        return reply;
    case HttpResponseReader::Progress::tooLarge:
        reply.problem = tr("its answer is larger than %L1 bytes").arg(exchange.maxBody);
        return reply;
    case HttpResponseReader::Progress::done:
        break;
    }
    reply.status = reader.status();
    reply.body = reader.takeBody();
    return reply;
}

void finish(const std::shared_ptr<Exchange> &exchange, HttpReply reply)
{
    if (exchange->settled)
        return;
    exchange->settled = true;
    QTcpSocket *socket = exchange->socket;
    // Whoever is told may delete the context, the socket's parent, from inside this handler.
    socket->disconnect();
    socket->setParent(nullptr);
    socket->abort();
    socket->deleteLater();
    exchange->deliver(std::move(reply));
}

// Whatever has arrived, then the outcome once it is known.
void readFrom(const std::shared_ptr<Exchange> &exchange)
{
    if (exchange->settled)
        return;
    const QByteArray bytes = exchange->socket->readAll();
    if (exchange->reader.feed(bytes) != HttpResponseReader::Progress::needMore)
        finish(exchange, replyOf(*exchange));
}

void closed(const std::shared_ptr<Exchange> &exchange)
{
    if (exchange->settled)
        return;
    readFrom(exchange);
    if (exchange->settled)
        return;
    exchange->reader.end();
    finish(exchange, replyOf(*exchange));
}

QByteArray requestBytes(const HttpRequest &request)
{
    // The Host field names the server as the URL would: an IPv6 address in brackets, and
    // without its zone, which means something only on this computer.
    QString host = request.host;
    if (const qsizetype zone = host.indexOf(QLatin1Char('%')); zone >= 0)
        host.truncate(zone);
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    QByteArray bytes = request.method + ' ' + request.target
        + " HTTP/1.1\r\nHost: " + host.toLatin1() + ':' + QByteArray::number(request.port)
        + "\r\nAccept: application/json\r\nConnection: close\r\n";
    for (const auto &[name, value] : request.headers)
        bytes += name + ": " + value + "\r\n";
    if (!request.body.isEmpty() || request.method != "GET") {
        bytes += "Content-Type: application/json\r\nContent-Length: "
            + QByteArray::number(request.body.size()) + "\r\n";
    }
    bytes += "\r\n";
    bytes += request.body;
    return bytes;
}

} // namespace

void send(const HttpRequest &request, QObject *context, std::function<void(HttpReply)> done)
{
    Q_ASSERT(context);
    // A plain socket on this thread: QNetworkAccessManager hands every request to a thread of
    // its own and back, which at a poll every few seconds per computer cost more than the
    // request itself.
    auto *socket = new QTcpSocket(context);
    socket->setProxy(QNetworkProxy::NoProxy);
    // Bounds what is held between two reads, whatever the other side sends.
    socket->setReadBufferSize(64 * 1024);
    auto exchange = std::make_shared<Exchange>(socket, request.maxBodyBytes);
    exchange->maxBody = request.maxBodyBytes;
    exchange->timeoutMs = request.timeoutMs;
    // The socket is the context's child, so the request goes with the context.
    exchange->deliver = Later::answer(context, std::move(done));

    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, socket, [exchange] {
        HttpReply reply;
        reply.problem = tr("no answer within %1 s").arg(exchange->timeoutMs / 1000.0);
        finish(exchange, std::move(reply));
    });
    deadline->start(request.timeoutMs);

    const QByteArray bytes = requestBytes(request);
    QObject::connect(
        socket, &QTcpSocket::connected, socket, [socket, bytes] { socket->write(bytes); });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [exchange] { readFrom(exchange); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [exchange] { closed(exchange); });
    QObject::connect(
        socket, &QTcpSocket::errorOccurred, socket, [exchange](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::RemoteHostClosedError) {
                closed(exchange);
                return;
            }
            HttpReply reply;
            reply.problem = socketProblem(exchange->socket);
            finish(exchange, std::move(reply));
        });
    socket->connectToHost(request.host, request.port);
}

} // namespace HttpClient
