#pragma once

#include <QList>
#include <QString>

#include <functional>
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
// file, so `tolvane --add-computer` reaches it within seconds. Changes go through update(), under
// the file's lock, so that commands run at once each keep their change; readers take no lock,
// since every write is a rename that shows them the old list or the new one, whole.
namespace ComputerList {

QString path(const QString &configHome);

// The list as read, or why it cannot be.
struct Reading
{
    // An empty list when there is no file; none when it cannot be read or is not such a list
    // (the file is then left as it is).
    std::optional<QList<FollowedComputer>> computers;
    // Why not, for the user: a whole sentence naming the file and the cause.
    std::optional<QString> problem;
};

// What is in the file, and why it cannot be used when it cannot.
Reading read(const QString &configHome);
// The list alone: none when it cannot be used.
std::optional<QList<FollowedComputer>> load(const QString &configHome);

// Writes `computers` over the list as it stands; none on success, else why not. Callers that
// change the list use update(), which keeps another process's change made meanwhile.
std::optional<QString> save(const QString &configHome, const QList<FollowedComputer> &computers);

// A change to the list: edits `computers` in place, or says why not (for the user), which
// leaves the file as it is.
using Change = std::function<std::optional<QString>(QList<FollowedComputer> &computers)>;
// Reads the list, lets `change` edit it and writes it back, holding the list's lock from the
// read until the new file is in place: what it returns is what the file holds. None on success
// (a change that leaves the list as it was writes nothing), else why not, for the user.
std::optional<QString> update(const QString &configHome, const Change &change);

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
