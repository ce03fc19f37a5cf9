#pragma once

#include "model/clock.h"
#include "model/snapshot.h"
#include "remote/computerlist.h"
#include "sessions/needsyouwatcher.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

// How often a followed computer is asked, and how long its answer may take.
struct PollTiming
{
    // Between one answer and the next request, while it answers.
    int answeredMs = 3000;
    // After the first failure in a row; each further failure doubles the wait up to the longest.
    int firstRetryMs = 3000;
    int longestRetryMs = 30000;
    // From the request to the end of the answer.
    int timeoutMs = 2000;
    // Between answers while it holds a permission prompt we may answer: one answered anywhere
    // leaves this panel within a second.
    int promptMs = 1000;

    // The wait before the next request after `failures` failures in a row (0: it answered).
    int delayAfter(int failures) const;
};

// What one GET /snapshot came to.
struct SnapshotFetch
{
    enum class Outcome {
        ok, // a snapshot
        refused, // 401: the code is wrong, or the other side is locked out for a minute
        unreachable, // anything else
    };
    Outcome outcome = Outcome::unreachable;
    // When ok: the snapshot as read and cleaned (RemoteSnapshot), and as JSON.
    QByteArray json;
    std::optional<Snapshot> snapshot;
    // When unreachable: why, in a few words for the user ("connection refused").
    QString problem;
};

// A permission prompt of Claude Code's held open on a followed computer, as its GET /permissions
// tells: outside input, cleaned as its snapshot is.
struct RemotePrompt
{
    // That computer's name for the request: what an answer sends back.
    QString id;
    QString sessionId;
    QString tool;
    // What the tool would do, on one line: "Bash: npm test".
    QString detail;

    bool operator==(const RemotePrompt &) const = default;
};

enum class Reach {
    connecting, // not asked yet, or no answer to the first request yet
    reachable, // its last request was answered
    unreachable, // its last request failed; asked again after a growing wait
    needsPairing, // it refused the code; not asked again until it is paired again
};

// One followed computer as the user sees it.
struct ComputerStatus
{
    FollowedComputer computer;
    Reach reach = Reach::connecting;
    // Why it is unreachable; empty otherwise.
    QString problem;
    // The last snapshot it sent (kept while it is unreachable), cleaned: as JSON and as read.
    QByteArray snapshotJson;
    std::optional<Snapshot> snapshot;
    // The name the computer gives itself in that snapshot; empty until one arrives.
    QString hostName;
    // When it last answered, on the injected clock.
    std::optional<QDateTime> lastSeen;
    // Its permission prompts held open, as of its last answer (none while it does not answer).
    QList<RemotePrompt> prompts;
    // Whether we may answer them: paired with a token of ours, and "Let paired devices answer
    // Claude Code" on over there.
    bool promptsAnswerable = false;

    // The name to show, on one line and as it reads: the one it gives itself, else the one in
    // the list (which a person may have edited), else its address.
    QString shownName() const;
};

// Follows one other computer: asks for its snapshot on a schedule, never two requests at once,
// never blocking the caller. A refused code stops it until start() is called again, so the
// other side's lock-out is never reached by retries.
class RemoteComputer : public QObject
{
    Q_OBJECT
public:
    // The most a snapshot may weigh: the other side's own limit on what it handles.
    static constexpr qint64 maxSnapshotBytes = 1'000'000;

    RemoteComputer(const FollowedComputer &computer, Clock clock, PollTiming timing = {},
        QObject *parent = nullptr);
    ~RemoteComputer() override;

    const ComputerStatus &status() const { return m_status; }
    QString address() const { return m_status.computer.address; }
    void setName(const QString &name);

    // Asks at once with `secret` (a token, or an older Tolvane's code; none sent when empty), then
    // on schedule. Also what pairing again does: a request in flight with the old secret is
    // dropped.
    void start(const QString &secret);
    // The same after the secret was just checked: `answer` counts as the first answer.
    void startWith(const QString &secret, const SnapshotFetch &answer);
    // Asks no more; a request in flight is dropped.
    void stop();
    // Whether a request is in flight or due.
    bool isPolling() const;

    // One GET /snapshot of `address` with `secret`, answered through `done` (later, never before
    // this returns; not at all once `context`, which must be given, is gone). The secret is the
    // device token that computer gave us (sent as a bearer), or for a Tolvane older than tokens
    // its pairing code (sent as X-Pair-Code); empty sends neither. A secret that cannot travel in
    // a header is refused without a request.
    static void check(const QString &address, const QString &secret, QObject *context,
        std::function<void(SnapshotFetch)> done, int timeoutMs = PollTiming {}.timeoutMs);

    // What exchanging a code for a token came to.
    struct Exchange
    {
        enum class Outcome {
            token, // `token` is ours to keep instead of the code
            refused, // a wrong code, or the other side is locked out for a minute
            tooOld, // a Tolvane from before tokens: its code is the secret
            unreachable,
        };
        Outcome outcome = Outcome::unreachable;
        QString token;
        QString problem;
    };
    // POST /pair with `code` (none sent when empty), as a computer named `ownName`: the code once
    // for a token of this computer's own. Answered as check() answers.
    static void exchange(const QString &address, const QString &code, const QString &ownName,
        QObject *context, std::function<void(Exchange)> done,
        int timeoutMs = PollTiming {}.timeoutMs);

    // What answering one of its prompts came to.
    struct Answer
    {
        enum class Outcome {
            answered,
            alreadyAnswered, // answered or let go meanwhile, there or anywhere
            notAllowed, // answering from other devices is off there
            refused, // our token is not accepted there (removed, say), or we hold none
            unreachable,
        };
        Outcome outcome = Outcome::unreachable;
        QString problem;
    };
    // POST /permissions/answer for the prompt `id`, with our token; then asks for its state
    // again at once, so the prompt leaves the panel as soon as that computer lets it go.
    // Answered through `done` as check() answers.
    void answer(const QString &id, bool allow, QObject *context, std::function<void(Answer)> done);

    // Where one of its sessions runs, as that computer tells it: what a person reads, and the
    // tmux session to attach to (empty outside tmux). Cleaned as its snapshot is.
    struct Place
    {
        QString text;
        QString tmuxSession;
    };
    // Asks where its session `sessionId` runs; `done` gets none when it could not tell.
    void askPlace(
        const QString &sessionId, QObject *context, std::function<void(std::optional<Place>)> done);

Q_SIGNALS:
    // Something the user sees changed: the reach, the problem, the computer's name, or the
    // snapshot's content (its time of making aside).
    void changed();
    // Sessions that just turned to needing the user; those already waiting when the computer
    // was first seen are not among them.
    void sessionsNeedYou(const QList<SessionInfo> &sessions);
    // The wait before the next request, each time one is scheduled.
    void scheduled(int delayMs);

private:
    void poll();
    // Asks for the prompts it holds when its answer shows a session needing the user.
    void askPrompts(SnapshotFetch fetch, QObject *context);
    void settle(const SnapshotFetch &fetch, const QList<RemotePrompt> &prompts = {},
        bool answerable = false);
    void dropRequest();

    Clock m_clock;
    PollTiming m_timing;
    ComputerStatus m_status;
    QString m_code;
    int m_failures = 0;
    QTimer m_next;
    // The context of the request in flight: deleting it drops the request.
    QPointer<QObject> m_inFlight;
    NeedsYouWatcher m_needsYou;
};
