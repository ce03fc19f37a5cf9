/*
 * Looks for a live copy by narrowing the candidate ports to those this user listens on, then
 * pinging them in turn until one replies as expected. Requests go through ask(), which turns the
 * asynchronous HTTP client into a blocking call with a local event loop.
 */
#include "server/runningcopy.h"

#include "net/httpclient.h"
#include "platform/portowner.h"
#include "server/helperserver.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A running copy answers at once; a program that does not must not hold up the start.
constexpr int kAnswerMs = 2000;
constexpr qsizetype kMaxAnswerBytes = 65536;

} // namespace

namespace RunningCopy {

HttpReply ask(quint16 port, const QByteArray &target, const QByteArray &body, int timeoutMs)
{
    HttpRequest request;
    request.host = QStringLiteral("127.0.0.1");
    request.port = port;
    // The body alone picks the method, so a POST with an empty body cannot be sent.
    request.method = body.isEmpty() ? QByteArrayLiteral("GET") : QByteArrayLiteral("POST");
    request.target = target;
    request.body = body;
    request.timeoutMs = timeoutMs;
    request.maxBodyBytes = kMaxAnswerBytes;
    // Asked before anything else runs, or instead of it, so waiting here holds up nothing.
    QObject context;
    QEventLoop loop;
    HttpReply reply;
    HttpClient::send(request, &context, [&](HttpReply answer) {
        reply = std::move(answer);
        loop.quit();
    });
    // Keeps this frame alive until the reply arrives, since the callback writes to its locals by
    // reference.
    loop.exec();
    return reply;
}

bool answersAsTolvane(quint16 port)
{
    const HttpReply reply = ask(port, QByteArrayLiteral("/ping"), {}, kAnswerMs);
    if (reply.status != 200)
        return false;
    const QJsonDocument body = QJsonDocument::fromJson(reply.body);
    return body.isObject() && body.object().value(QLatin1String("name")).isString();
}

std::optional<quint16> find(quint16 port)
{
    QList<quint16> candidates {port};
    for (quint16 p = HelperServer::firstFallbackPort; p <= HelperServer::lastFallbackPort; ++p) {
        // The given port is already first in the list; one inside the fallback range would
        // otherwise be asked twice.
        if (p != port)
            candidates.append(p);
    }
    const QList<PortOwner::Listener> listeners = PortOwner::listeners();
    const quint32 self = PortOwner::thisUser();
    for (const quint16 candidate : candidates) {
        const bool ours = std::any_of(listeners.cbegin(), listeners.cend(),
            [&](const PortOwner::Listener &l) { return l.port == candidate && l.uid == self; });
        // Ownership is tested first, so a port without this user's listener costs no request and
        // no wait of up to two seconds.
        if (ours && answersAsTolvane(candidate))
            return candidate;
    }
    return std::nullopt;
}

} // namespace RunningCopy
