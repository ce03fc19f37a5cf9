#pragma once

#include "server/response.h"

#include <QString>
#include <QStringList>

#include <optional>

struct Request;

// The page for any phone or laptop on the network, and its assets: built into the executable,
// public (they hold no data; everything the page shows it reads from GET /snapshot with the
// pairing code), and answered with headers that keep a browser from running anything else.
namespace WebPage {

// Every path the page and its assets are served at.
QStringList paths();

// The page's address for a phone or laptop on the local network: this computer's LAN address
// (loopback when it has none) and `port`.
QString lanUrl(quint16 port);
// The same with the pairing code in the fragment, which the page reads and forgets: what the
// QR code holds. The fragment never reaches the server or a log.
QString pairingUrl(quint16 port, const QString &code);
// The page's address by the computer's .local name, for browsers that resolve it.
QString localNameUrl(quint16 port);
// The page's address on this computer itself.
QString loopbackUrl(quint16 port);

// The answer to GET `path` when it names the page or one of its assets; none otherwise.
std::optional<Response> answer(const QString &path);

// Where the page asks for its texts: public like the page, in the language of the request's
// Accept-Language.
QString textsPath();
// The answer to GET textsPath(): the page's texts as JSON, in the language the caller's
// Accept-Language prefers among those Tolvane has a catalogue for, else English.
Response texts(const Request &request);

// The header fields every answer of the page carries: the content security policy (nothing
// but this server's own scripts, styles, images and requests; no framing, no base, no forms),
// no content-type sniffing, no referrer.
QList<std::pair<QByteArray, QByteArray>> securityHeaders();

} // namespace WebPage
