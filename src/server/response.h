#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

// The handler's answer to one request.
struct Response
{
    int statusCode = 200;
    QByteArray body;
    QString contentType;
    // Further header fields, name and value, written after the fixed ones.
    QList<std::pair<QByteArray, QByteArray>> headers = {};
    // Not an answer yet: the connection stays open until the handler answers it through the
    // server (HelperServer::answerHeld), or the peer closes it.
    bool held = false;

    static Response hold()
    {
        Response response;
        response.held = true;
        return response;
    }

    // A plain JSON status answer: {"status":<code>}.
    static Response status(int code)
    {
        return Response {code, "{\"status\":" + QByteArray::number(code) + '}',
            QStringLiteral("application/json")};
    }
};
