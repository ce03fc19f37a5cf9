#pragma once

#include "usage/accountservices.h"
#include "store/storeenvironment.h"

#include <QList>
#include <QPointer>

#include <deque>

// Account services whose answers the test gives: each call waits until the test answers it,
// in call order, unless an answer was queued beforehand.
class FakeAccount : public AccountServices
{
public:
    // With an answer already queued, `done` runs before this returns, so the caller must be ready
    // for that.
    void fetchUsage(QObject *context, std::function<void(UsageReport)> done) override
    {
        ++fetches;
        pendingFetches.push_back({context, std::move(done)});
        flush();
    }
    void ensureFresh(QObject *context, std::function<void(bool)> done) override
    {
        ++checks;
        pendingChecks.push_back({context, std::move(done)});
        flush();
    }
    void lastProblem(QObject *context, std::function<void(std::optional<QString>)> done) override
    {
        const QPointer<QObject> alive(context);
        if (alive)
            done(problem);
    }
    void allowPromptNow(QObject *context, std::function<void()> done) override
    {
        ++promptsAllowed;
        const QPointer<QObject> alive(context);
        if (alive)
            done();
    }
    std::optional<SignInStatus> readStatus() override { return status; }

    // Answers given now or, if no call waits, to the next calls.
    void answerFetch(const UsageReport &report)
    {
        queuedFetches.push_back(report);
        flush();
    }
    void answerCheck(bool fresh)
    {
        queuedChecks.push_back(fresh);
        flush();
    }

    // Calls are counted when made, even if no answer is ever given.
    int fetches = 0;
    int checks = 0;
    int promptsAllowed = 0;
    std::optional<QString> problem;
    std::optional<SignInStatus> status;

private:
    // The QPointer turns null when the context is destroyed, which tells flush() to drop the
    // callback.
    template <typename T> struct Pending
    {
        QPointer<QObject> context;
        std::function<void(T)> done;
    };

    // Afterwards at least one queue of each pair is empty. With true and false queued and one
    // check waiting, that check gets true, and false stays for the next one.
    void flush()
    {
        while (!pendingChecks.empty() && !queuedChecks.empty()) {
            auto call = std::move(pendingChecks.front());
            // Call and answer both leave their queues before the callback runs, so a callback that
            // makes another call re-enters flush() without meeting them again.
            pendingChecks.pop_front();
            const bool fresh = queuedChecks.front();
            queuedChecks.pop_front();
            // A call whose context is gone still uses up its answer, which keeps later answers in
            // step with their calls.
            if (call.context)
                call.done(fresh);
        }
        while (!pendingFetches.empty() && !queuedFetches.empty()) {
            auto call = std::move(pendingFetches.front());
            pendingFetches.pop_front();
            const UsageReport report = queuedFetches.front();
            queuedFetches.pop_front();
            if (call.context)
                call.done(report);
        }
    }

    std::deque<Pending<UsageReport>> pendingFetches;
    std::deque<Pending<bool>> pendingChecks;
    std::deque<UsageReport> queuedFetches;
    std::deque<bool> queuedChecks;
};

// Makes the store built from `env` use a FakeAccount, which `account` points at once it exists.
// `account` must outlive the store's construction.
inline void useFakeAccount(StoreEnvironment &env, FakeAccount *&account)
{
    env.makeAccount = [&account](const ClaudePaths &, const QString &, const Clock &) {
        auto fake = std::make_unique<FakeAccount>();
        account = fake.get();
        return std::unique_ptr<AccountServices>(std::move(fake));
    };
}
