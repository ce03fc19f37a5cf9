#pragma once

#include "account/credentials.h"
#include "claude/claudepaths.h"
#include "model/clock.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

// Keeps the Claude Code sign-in from running out. Claude Code renews its token whenever it runs
// near the token's expiry, so when the token is close to it the keeper runs the claude CLI
// briefly (a status query, then if need be a one-line prompt) and reads the expiry again. When
// that does not help it keeps a problem text for the user.
//
// A run may block for a minute and a half, so every operation runs on the keeper's own thread,
// one at a time in the order asked; the answers come back on the thread that made the keeper.
class SignInKeeper : public QObject
{
    Q_OBJECT
public:
    // Seconds. Tests shorten them.
    struct Limits
    {
        double statusQuery = 30;
        double prompt = 90;
        double killGrace = 5;
    };

    // A token is fresh while more than this many seconds remain before it expires.
    static constexpr double margin = 1200;
    // The renewal prompt runs at most once in this many seconds.
    static constexpr double promptSpacing = 1800;

    // `searchPath` is the PATH the claude executable is looked for on first.
    explicit SignInKeeper(const ClaudePaths &paths, Clock clock = Time::systemClock(),
        const QString &searchPath = qEnvironmentVariable("PATH"), QObject *parent = nullptr);
    // Ends a run in progress instead of waiting for it.
    ~SignInKeeper() override;

    // For tests, before the first operation.
    void setLimits(const Limits &limits);

    // Makes the sign-in fresh if it can; `done` gets whether it is. Sets or clears lastProblem.
    void ensureFresh(QObject *context, std::function<void(bool fresh)> done);
    // The problem to show the user; none while the sign-in is fresh.
    void lastProblem(QObject *context, std::function<void(std::optional<QString>)> done);
    // Lets the next ensureFresh run the renewal prompt at once ("Renew Now").
    void allowPromptNow(QObject *context, std::function<void()> done);

    // The expiry moments in the credentials file; any thread.
    static std::optional<SignInStatus> readStatus(const ClaudePaths &paths);
    // The first of the CLI candidates (`searchPath` is PATH's value) that is a regular file the
    // user may execute; any thread.
    static std::optional<QString> claudePath(
        const ClaudePaths &paths, const QString &searchPath = qEnvironmentVariable("PATH"));
    // Whether `status` leaves more than `margin` seconds after `now`; no status is not fresh.
    static bool isFresh(const std::optional<SignInStatus> &status, const QDateTime &now);

    static QString notInstalledMessage();
    static QString renewalFailedMessage();

    // Runs `program` in the work folder within `timeout` seconds; its output when it exited with
    // 0. Any thread; ends early once the keeper is being destroyed.
    std::optional<QByteArray> run(
        const QString &program, const QStringList &arguments, double timeout) const;
    // The folder every run happens in, created owner-only on first use; any thread.
    QString workDir() const;

private:
    // Runs `work` on the keeper's thread and the reply it returns on this object's thread,
    // unless `context` is gone by then.
    void schedule(QObject *context, std::function<std::function<void()>()> work);
    bool ensureFreshNow();

    const ClaudePaths m_paths;
    const Clock m_clock;
    const QString m_searchPath;
    Limits m_limits;
    std::atomic<bool> m_quitting = false;
    mutable std::once_flag m_workDirCreated;
    QThread m_thread;
    QObject *m_worker = nullptr;

    // Touched only on m_thread.
    QDateTime m_lastPromptRun = Time::distantPast();
    std::optional<QString> m_lastProblem;
};
