#pragma once

#include <QByteArray>
#include <QString>

// The handler's answer to one request.
struct Response
{
    int statusCode = 200;
    QByteArray body;
    QString contentType;

    // A plain JSON status answer: {"status":<code>}.
    static Response status(int code)
    {
        return Response {code, "{\"status\":" + QByteArray::number(code) + '}',
            QStringLiteral("application/json")};
    }
};
