#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// One request as the server hands it to its handler.
struct Request
{
    // The method as received (case kept), or empty.
    QString method;
    // The target without its query; never empty ("/" when the request names none).
    QString path;
    // Header fields by lower-case name.
    QHash<QString, QString> headers;
    QByteArray body;
    // Whether the peer's address is a loopback address.
    bool isLoopback = false;
    // The peer's address as text ("192.168.1.7", "::1"), for what is kept per caller.
    QString peerAddress;
    // Which connection the request came on, for an answer given later; 0 for none.
    quint64 connection = 0;
    // For a loopback peer: whether the kernel says its socket belongs to the user this app runs
    // as. Another user of the machine reaches 127.0.0.1 too. False when unknown.
    bool fromOwner = false;
};
