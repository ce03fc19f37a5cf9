#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <utility>

// One request to another Tolvane (or this computer's own), over a plain socket on the calling
// thread: no proxy (which would see the code), no redirect, no cookie. The answer is read
// strictly (HttpResponseReader) and the whole exchange has one deadline, so a trickle of bytes
// does not keep it alive.
struct HttpRequest
{
    // A host name or address (IPv6 without brackets; a zone is used only to connect) and port.
    QString host;
    quint16 port = 0;
    QByteArray method = QByteArrayLiteral("GET");
    // The path and query, as sent.
    QByteArray target = QByteArrayLiteral("/");
    // Fields written after Host and Accept; each value must fit (HttpFields::fitsInValue).
    QList<std::pair<QByteArray, QByteArray>> headers = {};
    // Sent with Content-Type application/json when not empty.
    QByteArray body = {};
    // From the connection's start to the answer's end.
    int timeoutMs = 2000;
    // The most a 200's body may weigh.
    qsizetype maxBodyBytes = 1'000'000;
};

// What one request came to.
struct HttpReply
{
    // The status of an answer read whole; 0 when none came, and `problem` says why.
    int status = 0;
    // The body of a 200.
    QByteArray body;
    // Why there is no answer, in a few words for the user ("connection refused").
    QString problem;
};

namespace HttpClient {

// Sends `request`; `done` gets what came, later, on the main thread, exactly once, and not at
// all once `context` (which must be given) is gone: deleting it drops the request.
void send(const HttpRequest &request, QObject *context, std::function<void(HttpReply)> done);

} // namespace HttpClient
