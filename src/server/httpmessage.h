#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

// One HTTP/1.1 message as received: start line, header fields, body. No chunked coding, no
// continuation lines, no pipelining.
struct HTTPMessage
{
    // The first line, without its CR LF, exactly as received.
    QString startLine;
    // Header fields by trimmed, lower-cased name; the last line with a name wins.
    QHash<QString, QString> headers;
    QByteArray body;

    // The message held by `data` (everything received so far, from its first byte), or none when
    // the bytes are incomplete or cannot be parsed. With `requireLength`, a response without a
    // usable Content-Length is never complete. Stateless: every call re-parses from the start.
    static std::optional<HTTPMessage> parse(const QByteArray &data, bool requireLength);
};
