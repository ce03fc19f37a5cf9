/*
 * Serves a fixed set of web page files from the executable's Qt resources and builds the addresses
 * the page can be opened at. One table drives both paths() and answer(), so an entry added there
 * is listed and served alike. texts() is the answer that depends on the request, and like a found
 * file it carries the fields of securityHeaders(). Nothing is kept between calls.
 */
#include "server/webpage.h"

#include "platform/lanaddress.h"
#include "server/pagetexts.h"
#include "server/request.h"

#include <QFile>

#include <array>

namespace {

struct Asset
{
    const char *path;
    const char *resource;
    const char *contentType;
};

// The page's files, compiled in from src/server/web/.
constexpr std::array<Asset, 9> kAssets {{
    {"/", ":/web/index.html", "text/html; charset=utf-8"},
    {"/app.js", ":/web/app.js", "text/javascript; charset=utf-8"},
    {"/draw.js", ":/web/draw.js", "text/javascript; charset=utf-8"},
    {"/phrases.js", ":/web/phrases.js", "text/javascript; charset=utf-8"},
    {"/texts.js", ":/web/texts.js", "text/javascript; charset=utf-8"},
    {"/wire.js", ":/web/wire.js", "text/javascript; charset=utf-8"},
    {"/app.css", ":/web/app.css", "text/css; charset=utf-8"},
    {"/icon.svg", ":/web/icon.svg", "image/svg+xml"},
    {"/manifest.webmanifest", ":/web/manifest.webmanifest", "application/manifest+json"},
}};

} // namespace

namespace WebPage {

QStringList paths()
{
    QStringList all;
    for (const Asset &asset : kAssets)
        all.append(QString::fromLatin1(asset.path));
    return all;
}

QString lanUrl(quint16 port)
{
    const std::optional<QHostAddress> address = LanAddress::primaryIPv4();
    return address ? QStringLiteral("http://%1:%2/").arg(address->toString()).arg(port)
                   : loopbackUrl(port);
}

// lanUrl() ends in a slash, so the fragment can follow it directly. The code is put in as it
// stands, without percent-encoding, and so must hold only characters a fragment allows.
QString pairingUrl(quint16 port, const QString &code)
{
    return lanUrl(port) + QStringLiteral("#code=") + code;
}

QString localNameUrl(quint16 port)
{
    return QStringLiteral("http://%1:%2/").arg(LanAddress::localName()).arg(port);
}

QString loopbackUrl(quint16 port)
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(port);
}

QList<std::pair<QByteArray, QByteArray>> securityHeaders()
{
    // default-src 'none' refuses whatever the later directives don't list, so a new kind of
    // content, such as a font, needs a directive of its own here. Inline scripts and styles are
    // refused too, which is why they have to live in asset files.
    return {
        {"Content-Security-Policy",
            "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
            "connect-src 'self'; manifest-src 'self'; frame-ancestors 'none'; base-uri 'none'; "
            "form-action 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        // A new release's page is fetched afresh rather than taken from a cache.
        {"Cache-Control", "no-cache"},
    };
}

// The match is exact and case-sensitive: "/app.js" is found, "/App.js" or "/app.js?v=2" is not.
std::optional<Response> answer(const QString &path)
{
    for (const Asset &asset : kAssets) {
        if (path != QLatin1String(asset.path))
            continue;
        QFile file(QString::fromLatin1(asset.resource));
        // The path is one of ours, so a resource that cannot be opened is a server error, not the
        // empty result that means an unknown path.
        if (!file.open(QIODevice::ReadOnly))
            return Response::status(500);
        Response response {200, file.readAll(), QString::fromLatin1(asset.contentType)};
        response.headers = securityHeaders();
        return response;
    }
    return std::nullopt;
}

QString textsPath()
{
    return QStringLiteral("/texts.json");
}

Response texts(const Request &request)
{
    const QString language
        = PageTexts::languageFor(request.headers.value(QStringLiteral("accept-language")));
    Response response {
        200, PageTexts::toJson(PageTexts::catalogue(language)), QStringLiteral("application/json")};
    // This assignment replaces the whole list, so Vary has to be appended after it.
    response.headers = securityHeaders();
    // A cache keeps one answer per language asked for.
    response.headers.append(std::pair<QByteArray, QByteArray>("Vary", "Accept-Language"));
    return response;
}

} // namespace WebPage
