#pragma once

#include "server/request.h"
#include "server/response.h"

// What answers the server's requests: the router in the app, a stand-in in tests.
class RequestHandler
{
public:
    virtual ~RequestHandler() = default;
    // The answer to one request; called on the server's thread, one request at a time.
    virtual Response handle(const Request &request) = 0;
};
