#include "server/router.h"

#include "model/wireformat.h"
#include "net/httpfields.h"
#include "server/servedstate.h"
#include "server/trust.h"
#include "server/webpage.h"

namespace {

const QString kPairCodeHeader = HttpFields::key(HttpFields::pairCode);

Response json(QByteArray body)
{
    return Response {200, std::move(body), QStringLiteral("application/json")};
}

// What needs the pairing code is never kept by a browser's or a proxy's cache.
Response noStore(Response response)
{
    response.headers.append(std::pair<QByteArray, QByteArray>("Cache-Control", "no-store"));
    return response;
}

} // namespace

Router::Router(ServedState &state, SteadyClock clock)
    : m_state(state)
    , m_pairing(std::move(clock))
{
    // Method and path compared exactly; the path comes without its query.
    m_routes = {
        {QStringLiteral("POST"), QStringLiteral("/hook"), Access::ownUser,
            [this](const Request &request) {
                // The same answer whatever the body held: curl discards it anyway.
                m_state.acceptHookEvent(request.body);
                return json("{}");
            }},
        {QStringLiteral("GET"), QStringLiteral("/snapshot"), Access::paired,
            [this](const Request &) {
                const std::optional<QByteArray> snapshot = m_state.snapshotJson();
                return snapshot ? json(*snapshot) : Response::status(500);
            }},
        {QStringLiteral("GET"), QStringLiteral("/usage-history"), Access::paired,
            [this](const Request &) {
                const std::optional<QByteArray> history = m_state.usageHistoryJson();
                return history ? json(*history) : Response::status(500);
            }},
        {QStringLiteral("GET"), QStringLiteral("/computers"), Access::paired,
            [this](const Request &) {
                const std::optional<QByteArray> computers = m_state.computersJson();
                return computers ? json(*computers) : Response::status(500);
            }},
        {QStringLiteral("GET"), QStringLiteral("/ping"), Access::anyone,
            [this](const Request &) {
                return json(
                    WireFormat::encodeObject({{QStringLiteral("name"), m_state.hostName()}}));
            }},
        // The page's words, public like the page itself.
        {QStringLiteral("GET"), WebPage::textsPath(), Access::anyone,
            [](const Request &request) { return WebPage::texts(request); }},
    };
    // The page and its assets hold no data: anyone may load them, and the page then reads
    // the snapshot with the pairing code like any other client.
    for (const QString &path : WebPage::paths()) {
        m_routes.append({QStringLiteral("GET"), path, Access::anyone,
            [](const Request &request) { return *WebPage::answer(request.path); }});
    }
}

Response Router::handle(const Request &request)
{
    for (const Route &route : std::as_const(m_routes)) {
        if (route.method != request.method || route.path != request.path)
            continue;
        switch (route.access) {
        case Access::anyone:
            break;
        case Access::paired:
            switch (authorized(request)) {
            case Decision::allowed:
                return noStore(route.answer(request));
            case Decision::refused:
                return noStore(Response::status(401));
            case Decision::foreign:
                return noStore(Response::status(403));
            }
            break;
        case Access::ownUser:
            if (!Trust::isOwnUser(request))
                return Response::status(403);
            break;
        }
        return route.answer(request);
    }
    return Response::status(404);
}

Router::Decision Router::authorized(const Request &request)
{
    if (Trust::isOwnUser(request))
        return Decision::allowed;
    if (Trust::isForeign(request))
        return Decision::foreign;
    const auto code = request.headers.constFind(kPairCodeHeader);
    return m_pairing.admit(
               code == request.headers.cend() ? std::nullopt : std::optional<QString>(*code))
        ? Decision::allowed
        : Decision::refused;
}
