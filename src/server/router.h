#pragma once

#include "model/clock.h"
#include "server/pairingguard.h"
#include "server/requesthandler.h"

#include <QList>
#include <QString>

#include <functional>

class ServedState;

// The answer to every request that reaches the server: which route it asks for, whether the
// caller may use it, and what to answer. The tablet reads the snapshot with the pairing code,
// Claude Code's hooks post from this computer's user, anyone may ping. Owns the pairing guard.
class Router : public RequestHandler
{
public:
    // Who may use a route.
    enum class Access {
        anyone,
        // This computer's user, or a caller with the pairing code (401 otherwise).
        paired,
        // This computer's user only (403 otherwise).
        ownUser,
    };

    // `clock` times the lock-out.
    Router(ServedState &state, SteadyClock clock);

    Response handle(const Request &request) override;

    // Whether a request may use a paired route: this computer's user, or the pairing code
    // while not locked out by too many wrong codes in the last minute. A refusal is counted,
    // unless the request comes from a web page of another site or names another host, which
    // is refused before any code is looked at: such a page cannot lock the user out.
    enum class Decision { allowed, refused, foreign };
    Decision authorized(const Request &request);

    PairingGuard &pairing() { return m_pairing; }
    const PairingGuard &pairing() const { return m_pairing; }

private:
    struct Route
    {
        QString method;
        QString path;
        Access access;
        std::function<Response(const Request &)> answer;
    };

    ServedState &m_state;
    PairingGuard m_pairing;
    QList<Route> m_routes;
};
