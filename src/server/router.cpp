#include "server/router.h"

#include "devices/devicebook.h"
#include "model/wireformat.h"
#include "net/httpfields.h"
#include "server/servedstate.h"
#include "server/trust.h"
#include "server/webpage.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString kPairCodeHeader = HttpFields::key(HttpFields::pairCode);
const QString kAuthorization = HttpFields::key(HttpFields::authorization);
const QLatin1StringView kBearer("Bearer ");

Response json(QByteArray body)
{
    return Response {200, std::move(body), QStringLiteral("application/json")};
}

Response json(const QJsonObject &object)
{
    return json(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// What needs the pairing code or a token is never kept by a browser's or a proxy's cache.
Response noStore(Response response)
{
    response.headers.append(std::pair<QByteArray, QByteArray>("Cache-Control", "no-store"));
    return response;
}

Response snapshotResponse(const std::optional<QByteArray> &snapshot)
{
    return snapshot ? json(*snapshot) : Response::status(500);
}

// The token of `request`'s "Authorization: Bearer", if it sends one.
std::optional<QString> bearerOf(const Request &request)
{
    const auto found = request.headers.constFind(kAuthorization);
    if (found == request.headers.cend() || !found->startsWith(kBearer))
        return std::nullopt;
    return found->mid(kBearer.size()).trimmed();
}

// The request body as a JSON object; empty for anything else.
QJsonObject bodyObject(const Request &request)
{
    const QJsonDocument document = QJsonDocument::fromJson(request.body);
    return document.isObject() ? document.object() : QJsonObject();
}

QJsonObject describe(const PairedDevice &device, bool answersAllowed)
{
    return {
        {QStringLiteral("id"), device.id},
        {QStringLiteral("name"), device.name},
        {QStringLiteral("kind"),
            device.kind == PairedDevice::Kind::computer ? QStringLiteral("computer")
                                                        : QStringLiteral("browser")},
        {QStringLiteral("pairedAt"), WireFormat::formatDate(device.pairedAt)},
        {QStringLiteral("answersAllowed"), answersAllowed},
    };
}

Response refusal(int status, const QJsonObject &extra = {})
{
    if (extra.isEmpty())
        return noStore(Response::status(status));
    QJsonObject body = extra;
    body.insert(QStringLiteral("status"), status);
    Response response = json(body);
    response.statusCode = status;
    return noStore(response);
}

} // namespace

Router::Router(ServedState &state, SteadyClock clock)
    : m_state(state)
    , m_pairing(clock)
    , m_tokens(std::move(clock))
{
    // Method and path compared exactly; the path comes without its query.
    m_routes = {
        {QStringLiteral("POST"), QStringLiteral("/hook"), Access::ownUser,
            [this](const Request &request, const Caller &) {
                // The same answer whatever the body held: curl discards it anyway.
                m_state.acceptHookEvent(request.body);
                return json(QByteArrayLiteral("{}"));
            }},
        // Held while the sessions are being read at start, rather than answered as if none ran.
        {QStringLiteral("GET"), QStringLiteral("/snapshot"), Access::paired,
            [this](const Request &request, const Caller &) {
                if (m_state.holdSnapshot(request.connection))
                    return Response::hold();
                // The paired routes' answers are all marked no-store in handle().
                return snapshotResponse(m_state.snapshotJson());
            }},
        {QStringLiteral("GET"), QStringLiteral("/usage-history"), Access::paired,
            [this](const Request &, const Caller &) {
                const std::optional<QByteArray> history = m_state.usageHistoryJson();
                return history ? json(*history) : Response::status(500);
            }},
        {QStringLiteral("GET"), QStringLiteral("/accounts"), Access::paired,
            [this](const Request &, const Caller &) {
                const std::optional<QByteArray> accounts = m_state.accountsJson();
                return accounts ? json(*accounts) : Response::status(500);
            }},
        {QStringLiteral("GET"), QStringLiteral("/computers"), Access::paired,
            [this](const Request &, const Caller &) {
                const std::optional<QByteArray> computers = m_state.computersJson();
                return computers ? json(*computers) : Response::status(500);
            }},
        {QStringLiteral("GET"), QStringLiteral("/ping"), Access::anyone,
            [this](const Request &, const Caller &) {
                return json(
                    WireFormat::encodeObject({{QStringLiteral("name"), m_state.hostName()}}));
            }},
        // The code, once, for a token of the device's own; the code is not kept by the device.
        {QStringLiteral("POST"), QStringLiteral("/pair"), Access::pairing,
            [this](const Request &request, const Caller &) {
                const QJsonObject body = bodyObject(request);
                const PairedDevice::Kind kind
                    = body.value(QLatin1String("kind")).toString() == QLatin1String("computer")
                    ? PairedDevice::Kind::computer
                    : PairedDevice::Kind::browser;
                const auto paired = m_state.pairDevice(
                    body.value(QLatin1String("name")).toString(), kind, request.peerAddress);
                if (const QString *error = std::get_if<QString>(&paired))
                    return refusal(500, {{QStringLiteral("error"), *error}});
                const auto &made = std::get<ServedState::NewDevice>(paired);
                QJsonObject answer = describe(made.device, m_state.remoteAnswersAllowed());
                answer.insert(QStringLiteral("token"), made.token);
                return json(answer);
            }},
        {QStringLiteral("GET"), QStringLiteral("/device"), Access::device,
            [this](const Request &, const Caller &caller) {
                return json(describe(*caller.device, m_state.remoteAnswersAllowed()));
            }},
        {QStringLiteral("POST"), QStringLiteral("/device/name"), Access::device,
            [this](const Request &request, const Caller &caller) {
                const QString name = bodyObject(request).value(QLatin1String("name")).toString();
                if (const auto error = m_state.renameDevice(caller.device->id, name))
                    return refusal(400, {{QStringLiteral("error"), *error}});
                return json(QJsonObject {{QStringLiteral("name"), DeviceBook::cleanName(name)}});
            }},
        // A device that leaves ("Forget this browser" in the page) takes its token with it.
        {QStringLiteral("POST"), QStringLiteral("/device/forget"), Access::device,
            [this](const Request &, const Caller &caller) {
                if (const auto error = m_state.forgetDevice(caller.device->id))
                    return refusal(500, {{QStringLiteral("error"), *error}});
                return json(QByteArrayLiteral("{}"));
            }},
        // Claude Code's PermissionRequest hook: held until the user answers, wherever.
        {QStringLiteral("POST"), QStringLiteral("/permission"), Access::ownUser,
            [this](const Request &request, const Caller &) {
                if (m_state.holdPermission(request.body, request.connection))
                    return Response::hold();
                // An empty answer decides nothing: the dialog stays for the terminal.
                return Response {200, QByteArray(), QStringLiteral("application/json")};
            }},
        {QStringLiteral("GET"), QStringLiteral("/permissions"), Access::paired,
            [this](const Request &, const Caller &) {
                const std::optional<QByteArray> held = m_state.permissionsJson();
                return held ? json(*held) : Response::status(500);
            }},
        {QStringLiteral("POST"), QStringLiteral("/permissions/answer"), Access::acting,
            [this](const Request &request, const Caller &caller) {
                if (caller.kind == Caller::Kind::device && !m_state.remoteAnswersAllowed())
                    return refusal(
                        403, {{QStringLiteral("error"), QStringLiteral("answering is off")}});
                const QJsonObject body = bodyObject(request);
                const QString decision = body.value(QLatin1String("decision")).toString();
                if (decision != QLatin1String("allow") && decision != QLatin1String("deny"))
                    return refusal(
                        400, {{QStringLiteral("error"), QStringLiteral("allow or deny")}});
                const QString device = caller.device ? caller.device->name : m_state.hostName();
                const ServedState::Answered outcome
                    = m_state.answerPermission(body.value(QLatin1String("id")).toString(),
                        decision == QLatin1String("allow") ? ServedState::Answer::allow
                                                           : ServedState::Answer::deny,
                        device);
                if (outcome == ServedState::Answered::alreadyAnswered)
                    return refusal(
                        409, {{QStringLiteral("outcome"), QStringLiteral("already answered")}});
                return json(QJsonObject {{QStringLiteral("outcome"), QStringLiteral("answered")}});
            }},
        // What a status bar shows, and the same at each change (tolvane --status [--follow]).
        {QStringLiteral("GET"), QStringLiteral("/status"), Access::ownUser,
            [this](const Request &, const Caller &) { return json(m_state.statusJson()); }},
        {QStringLiteral("POST"), QStringLiteral("/status/follow"), Access::ownUser,
            [this](const Request &request, const Caller &) {
                const QByteArray seen
                    = bodyObject(request).value(QLatin1String("seen")).toString().toUtf8();
                if (const std::optional<QByteArray> now
                    = m_state.followStatus(seen, request.connection))
                    return json(*now);
                return Response::hold();
            }},
        // Where a session runs, for a paired computer to show how to reach it.
        {QStringLiteral("POST"), QStringLiteral("/place"), Access::paired,
            [this](const Request &request, const Caller &) {
                return json(m_state.placeJson(
                    bodyObject(request).value(QLatin1String("session")).toString().left(200)));
            }},
        // tolvane --go [SESSION-ID]: only this user acts on this user's desktop.
        {QStringLiteral("POST"), QStringLiteral("/go"), Access::ownUser,
            [this](const Request &request, const Caller &) {
                m_state.goToSession(
                    bodyObject(request).value(QLatin1String("session")).toString().left(200),
                    request.connection);
                return Response::hold();
            }},
        // The page's words, public like the page itself.
        {QStringLiteral("GET"), WebPage::textsPath(), Access::anyone,
            [](const Request &request, const Caller &) { return WebPage::texts(request); }},
    };
    // The page and its assets hold no data: anyone may load them, and the page then reads
    // the snapshot with its token like any other client.
    for (const QString &path : WebPage::paths()) {
        m_routes.append({QStringLiteral("GET"), path, Access::anyone,
            [](const Request &request, const Caller &) { return *WebPage::answer(request.path); }});
    }
}

Response Router::snapshotAnswer(const std::optional<QByteArray> &snapshot)
{
    return noStore(snapshotResponse(snapshot));
}

Response Router::handle(const Request &request)
{
    for (const Route &route : std::as_const(m_routes)) {
        if (route.method != request.method || route.path != request.path)
            continue;
        switch (route.access) {
        case Access::anyone:
            return route.answer(request, {});
        case Access::ownUser:
            if (!Trust::isOwnUser(request))
                return Response::status(403);
            return route.answer(request, {});
        case Access::paired:
        case Access::pairing:
        case Access::device:
        case Access::acting: {
            const std::variant<Caller, Response> who = authorize(request, route.access);
            if (const Response *refused = std::get_if<Response>(&who))
                return *refused;
            return noStore(route.answer(request, std::get<Caller>(who)));
        }
        }
    }
    return Response::status(404);
}

std::variant<Router::Caller, Response> Router::authorize(const Request &request, Access access)
{
    const bool owner = Trust::isOwnUser(request);
    if (owner && access != Access::device)
        return Caller {Caller::Kind::owner, std::nullopt};
    if (Trust::isForeign(request))
        return refusal(403);

    if (const std::optional<QString> token = bearerOf(request)) {
        // Another address's guesses never slow this one, and a known token is never slowed.
        bool removed = false;
        if (std::optional<PairedDevice> device
            = m_state.deviceFor(*token, request.peerAddress, removed))
            return Caller {Caller::Kind::device, std::move(device)};
        // A token the user removed is no guess: it is told so, whatever its address guessed.
        const bool slowed = !removed && !m_tokens.mayTry(request.peerAddress);
        m_tokens.refused(request.peerAddress);
        if (removed)
            return refusal(401, {{QStringLiteral("device"), QStringLiteral("removed")}});
        return refusal(slowed ? 429 : 401);
    }
    // Acting for the user takes a device's own token: the code is shared and sent in the clear.
    if (access == Access::device || access == Access::acting)
        return refusal(401);

    const auto code = request.headers.constFind(kPairCodeHeader);
    if (!m_pairing.admit(
            code == request.headers.cend() ? std::nullopt : std::optional<QString>(*code)))
        return refusal(401);
    return Caller {Caller::Kind::code, std::nullopt};
}
