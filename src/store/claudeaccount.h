#pragma once

#include "claude/claudepaths.h"
#include "model/clock.h"
#include "usage/accountservices.h"

#include <memory>

class SignInKeeper;
class UsageFetcher;

// The account services of the signed-in Claude Code user: usage from the Claude service, the
// sign-in kept fresh by running the claude CLI.
class ClaudeAccount : public AccountServices
{
public:
    // `usageOrigin` is the scheme and host the usage request goes to.
    ClaudeAccount(const ClaudePaths &paths, const QString &usageOrigin, const Clock &clock);
    ~ClaudeAccount() override;

    void fetchUsage(QObject *context, std::function<void(UsageReport)> done) override;
    void ensureFresh(QObject *context, std::function<void(bool fresh)> done) override;
    void lastProblem(QObject *context, std::function<void(std::optional<QString>)> done) override;
    void allowPromptNow(QObject *context, std::function<void()> done) override;
    std::optional<SignInStatus> readStatus() override;

private:
    ClaudePaths m_paths;
    std::unique_ptr<UsageFetcher> m_fetcher;
    std::unique_ptr<SignInKeeper> m_keeper;
};
