#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// A phone, a browser or another computer that exchanged the pairing code for a token of its own.
struct PairedDevice
{
    enum class Kind { browser, computer };

    // 16 hexadecimal digits; how a person or a command names it when two share a name.
    QString id;
    // From the page (a name derived from the browser, editable) or the computer's host name;
    // shown as plain text.
    QString name;
    Kind kind = Kind::browser;
    // The token's SHA-256 in hexadecimal: the token itself is never kept.
    QByteArray tokenHash;
    QDateTime pairedAt;
    std::optional<QDateTime> lastSeen;
    // The address it was last seen from.
    QString lastAddress;

    // When it was last of use: last seen, else paired.
    QDateTime lastUsed() const { return lastSeen.value_or(pairedAt); }

    bool operator==(const PairedDevice &) const = default;
};

// What the devices file holds.
struct DeviceFile
{
    QList<PairedDevice> devices;
    // The hashes of tokens of devices the user removed, newest last: such a token is told it was
    // removed, rather than merely unknown.
    QList<QByteArray> removed;

    bool operator==(const DeviceFile &) const = default;
};
