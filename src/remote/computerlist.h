#pragma once

#include <QList>
#include <QString>

#include <optional>

// Another computer this user follows: read through its own GET /snapshot with its own code.
struct FollowedComputer
{
    // How it is keyed in the list and in the secret store: the address as normalised by
    // normalizedAddress ("192.168.1.5:47823", "[fe80::1%eth0]:47823", "buildbox.local:47823").
    QString address;
    // The name it advertises (DNS-SD) or its GET /ping name; shown to the user, outside input.
    QString name;

    bool operator==(const FollowedComputer &) const = default;
};

// The computers this user follows, in configHome/tolvane/computers.json (names and addresses,
// no codes: those are secrets). Written whole and atomically; a running Tolvane watches the
// file, so `tolvane --add-computer` reaches it within seconds.
namespace ComputerList {

QString path(const QString &configHome);

// What is in the file; an empty list when there is none; none when it cannot be read or is
// not such a list (the file is then left as it is).
std::optional<QList<FollowedComputer>> load(const QString &configHome);
// Writes `computers`; none on success, else why not.
std::optional<QString> save(const QString &configHome, const QList<FollowedComputer> &computers);

// "HOST:PORT", "HOST" (port 47823), "http://HOST:PORT/" or "[V6]:PORT" as "host:port" with the
// host lower-cased and IPv6 in brackets; none for anything else (a path, a user, another
// scheme, a port out of range, spaces or control characters).
std::optional<QString> normalizedAddress(const QString &text);

// Where a normalised address is reached: the host to connect to (an IPv6 address without
// brackets, with its zone) and the port.
struct Endpoint
{
    QString host;
    quint16 port = 0;
};
std::optional<Endpoint> endpoint(const QString &normalizedAddress);

} // namespace ComputerList
