/*
 * Hands each call to one of two helpers built from the same paths and clock: usage requests go to
 * the fetcher, sign-in requests to the keeper, with the caller's context and callback passed on.
 */
#include "store/claudeaccount.h"

#include "account/signinkeeper.h"
#include "usage/usagefetcher.h"

ClaudeAccount::ClaudeAccount(
    const ClaudePaths &paths, const QString &usageOrigin, const Clock &clock)
    : m_paths(paths)
    , m_fetcher(std::make_unique<UsageFetcher>(paths, usageOrigin, clock))
    , m_keeper(std::make_unique<SignInKeeper>(paths, clock))
{
}

// Defined here, where both helpers are complete types: the header only declares them, and
// unique_ptr needs the whole class to delete it.
ClaudeAccount::~ClaudeAccount() = default;

void ClaudeAccount::fetchUsage(QObject *context, std::function<void(UsageReport)> done)
{
    m_fetcher->fetch(context, std::move(done));
}

void ClaudeAccount::ensureFresh(QObject *context, std::function<void(bool fresh)> done)
{
    m_keeper->ensureFresh(context, std::move(done));
}

void ClaudeAccount::lastProblem(QObject *context, std::function<void(std::optional<QString>)> done)
{
    m_keeper->lastProblem(context, std::move(done));
}

void ClaudeAccount::allowPromptNow(QObject *context, std::function<void()> done)
{
    m_keeper->allowPromptNow(context, std::move(done));
}

std::optional<SignInStatus> ClaudeAccount::readStatus()
{
    return SignInKeeper::readStatus(m_paths);
}
