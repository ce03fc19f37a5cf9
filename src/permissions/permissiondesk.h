#pragma once

#include "model/clock.h"
#include "permissions/heldpermission.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

// Claude Code's permission prompts held open, so that the user can allow or deny one from the
// notification, the panel, the page or another computer. The first answer wins: the terminal's
// (Claude Code then closes the request, or goes on to the tool), or one of ours. What is allowed
// is exactly what Claude Code asked: an answer never changes the tool's input, never adds a rule,
// never allows anything more.
class PermissionDesk : public QObject
{
    Q_OBJECT
public:
    // Held at once at most; more are answered at once, deciding nothing.
    static constexpr qsizetype maxHeld = 32;
    // Past Claude Code's own wait, a request is let go.
    static constexpr int longestHoldMs = 600000;

    // `reply` writes `body` as the answer on a held connection; false when that connection is
    // gone.
    using Reply = std::function<bool(quint64 connection, const QByteArray &body)>;
    PermissionDesk(Reply reply, Clock clock, QObject *parent = nullptr);
    ~PermissionDesk() override;

    // A PermissionRequest hook's body on `connection`: true when it is held (its answer comes
    // later), false when it was answered at once (not such a body, or too many held).
    bool take(const QByteArray &body, quint64 connection);
    // The connection of a held request ended before an answer: the terminal answered it.
    void connectionEnded(quint64 connection);

    enum class Decision { allow, deny };
    enum class Outcome { answered, alreadyAnswered };
    // Answers the request `id` for the user, who decided on `device` ("studio", "Pixel 8").
    Outcome answer(const QString &id, Decision decision, const QString &device);

    // What a hook event of a session says of its held request: a PostToolUse of the same tool
    // (the terminal allowed it), a Stop or a SessionEnd lets it go.
    void hookEvent(const QByteArray &body);
    // Lets go every request of a session that is no longer running.
    void sessionsEnded(const QStringList &sessionIds);

    QList<HeldPermission> held() const { return m_held; }
    std::optional<HeldPermission> heldFor(const QString &sessionId) const;

    // The detail text for a tool and its input.
    static QString detailOf(const QString &toolName, const QJsonObject &toolInput);
    // The body Claude Code reads as a decision.
    static QByteArray decisionBody(Decision decision, const QString &denyMessage);

Q_SIGNALS:
    // A request came, was answered or was let go.
    void changed();
    // A request was answered from here; `device` says where.
    void answered(const HeldPermission &request, Decision decision, const QString &device);

private:
    void letGo(qsizetype index, bool answer);
    void expire();

    Reply m_reply;
    Clock m_clock;
    QList<HeldPermission> m_held;
    QTimer m_expiry;
};
