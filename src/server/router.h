#pragma once

#include "devices/paireddevice.h"
#include "model/clock.h"
#include "server/pairingguard.h"
#include "server/requesthandler.h"
#include "server/tokenguard.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

class ServedState;

// The answer to every request that reaches the server: which route it asks for, whether the
// caller may use it, and what to answer. The tablet reads the snapshot with the pairing code,
// the page and other Tolvanes with the token of a paired device, Claude Code's hooks post from
// this computer's user, anyone may ping. Owns the pairing guard and the token guard.
class Router : public RequestHandler
{
public:
    // Who may use a route.
    enum class Access {
        anyone,
        // This computer's user, a paired device, or a caller with the pairing code (401).
        paired,
        // This computer's user, or a caller with the pairing code: pairing a device (401).
        pairing,
        // A paired device only, by its token (401).
        device,
        // Acting for the user (answering Claude Code): this computer's user, or a paired device
        // by its token while the user lets devices answer; never the bare code (401, 403).
        acting,
        // This computer's user only (403 otherwise).
        ownUser,
    };

    // Who a request comes from, once it may use its route.
    struct Caller
    {
        enum class Kind { owner, device, code };
        Kind kind = Kind::owner;
        // The paired device, for Kind::device.
        std::optional<PairedDevice> device;
    };

    // `clock` times the lock-out and the slowing of token guesses.
    Router(ServedState &state, SteadyClock clock);

    Response handle(const Request &request) override;

    // Who `request` comes from, when it may use a route of `access`; else the refusal. A
    // request from another site's page or naming another host is refused (403) before anything
    // else; a token is checked before the code and never counts toward the code's lock-out; a
    // wrong or missing code counts (401), and while locked out even the right code is refused.
    std::variant<Caller, Response> authorize(const Request &request, Access access);

    // The answer to GET /snapshot with the snapshot's bytes (none: they cannot be encoded), for
    // a snapshot answered at once or later.
    static Response snapshotAnswer(const std::optional<QByteArray> &snapshot);

    PairingGuard &pairing() { return m_pairing; }
    const PairingGuard &pairing() const { return m_pairing; }

private:
    struct Route
    {
        QString method;
        QString path;
        Access access;
        std::function<Response(const Request &, const Caller &)> answer;
    };

    ServedState &m_state;
    PairingGuard m_pairing;
    TokenGuard m_tokens;
    QList<Route> m_routes;
};
