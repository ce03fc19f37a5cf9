#pragma once

#include "account/credentials.h"
#include "model/usagereport.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// What the usage schedule asks of the account: a usage report and a sign-in kept fresh. Every
// operation answers later, on the main thread, and only while `context` still exists; the
// main thread never waits for the network or a child process.
class AccountServices
{
public:
    virtual ~AccountServices() = default;

    // One usage report; failures come as a report with an error, never as no answer.
    virtual void fetchUsage(QObject *context, std::function<void(UsageReport)> done) = 0;
    // Whether the sign-in is fresh, after renewing it with the claude CLI if needed.
    virtual void ensureFresh(QObject *context, std::function<void(bool fresh)> done) = 0;
    // The text of the sign-in problem the last check found, if any; answered after any check
    // under way has finished.
    virtual void lastProblem(QObject *context, std::function<void(std::optional<QString>)> done)
        = 0;
    // Lets the next check run the renewal prompt at once ("Renew Now").
    virtual void allowPromptNow(QObject *context, std::function<void()> done) = 0;
    // The sign-in's expiry moments as they are on disk now; a bounded file read.
    virtual std::optional<SignInStatus> readStatus() = 0;
};
