#pragma once

#include "devices/paireddevice.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

// What the routes hand out and take in, from whoever holds the state (the store).
class ServedState
{
public:
    // The snapshot as served; none when it cannot be encoded.
    virtual std::optional<QByteArray> snapshotJson() = 0;
    // A request for the snapshot on `connection` while the snapshot is still being made (the
    // sessions being read at start): true when the connection is held and answered later
    // through the server (Router::snapshotAnswer), false when it is to be answered at once.
    virtual bool holdSnapshot(quint64 connection) = 0;
    // The samples of the current usage windows, with their pace; none when they cannot be
    // encoded.
    virtual std::optional<QByteArray> usageHistoryJson() = 0;
    // The other computers this one follows, with their last snapshots; none when they cannot
    // be encoded.
    virtual std::optional<QByteArray> computersJson() = 0;
    // This user's Claude accounts: each one's label, sessions, hooks and usage report; none
    // when they cannot be encoded.
    virtual std::optional<QByteArray> accountsJson() = 0;
    // Takes one hook payload from this computer's user.
    virtual void acceptHookEvent(const QByteArray &body) = 0;
    // The computer's name, as GET /ping tells it.
    virtual QString hostName() const = 0;

    // A device that pairs: its entry and its token, or why not (for the user).
    struct NewDevice
    {
        PairedDevice device;
        QString token;
    };
    virtual std::variant<NewDevice, QString> pairDevice(
        const QString &name, PairedDevice::Kind kind, const QString &address)
        = 0;
    // Which paired device `token` belongs to, marked seen from `address`; none for a token of
    // no device. `removed` tells a token of a device the user removed.
    virtual std::optional<PairedDevice> deviceFor(
        const QString &token, const QString &address, bool &removed)
        = 0;
    // None on success, else why not (for the user).
    virtual std::optional<QString> renameDevice(const QString &id, const QString &name) = 0;
    virtual std::optional<QString> forgetDevice(const QString &id) = 0;
    // Whether the user lets paired devices answer Claude Code.
    virtual bool remoteAnswersAllowed() const = 0;

    // A PermissionRequest hook's body, on the connection the server keeps open for its answer:
    // true when it is held (the answer comes later, through the server), false when it is to be
    // answered at once with nothing decided.
    virtual bool holdPermission(const QByteArray &body, quint64 connection) = 0;
    // The permission prompts held now, as GET /permissions serves them.
    virtual std::optional<QByteArray> permissionsJson() = 0;
    enum class Answer { allow, deny };
    enum class Answered { answered, alreadyAnswered };
    // Answers the held prompt `id` for the user, who decided on `device`.
    virtual Answered answerPermission(const QString &id, Answer answer, const QString &device) = 0;

    // The status bar's line (tolvane --status).
    virtual QByteArray statusJson() = 0;
    // A status bar that has the line `seen`: the line at once when it has another one, else none,
    // and the connection (which the server then holds) is answered through the server at the
    // next change.
    virtual std::optional<QByteArray> followStatus(const QByteArray &seen, quint64 connection) = 0;
    // Brings the session `sessionId` forward (empty: the one that has waited longest for the
    // user); the outcome answers the held connection through the server.
    virtual void goToSession(const QString &sessionId, quint64 connection) = 0;
    // Where the session `sessionId` runs, as POST /place tells another computer: what a person
    // reads, and the tmux session to attach to (empty outside tmux).
    virtual QByteArray placeJson(const QString &sessionId) = 0;

protected:
    ~ServedState() = default;
};
