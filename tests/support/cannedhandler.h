#pragma once

#include "server/requesthandler.h"

#include <QList>

// A request handler that records every request and gives one fixed answer (404 unless told).
class CannedHandler : public RequestHandler
{
public:
    Response handle(const Request &request) override
    {
        requests.append(request);
        return answer;
    }

    QList<Request> requests;
    Response answer = Response::status(404);
};
