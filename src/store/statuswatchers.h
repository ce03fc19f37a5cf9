#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <functional>

// Status bars that follow the status line (tolvane --status --follow): each waits on a held
// request for a line other than the one it has, and gets it at the change. A wait that sees no
// change is answered with the same line before the client's own deadline, so that its
// connection never times out.
class StatusWatchers : public QObject
{
    Q_OBJECT
public:
    // The longest a wait is held before it is answered with the line as it is.
    static constexpr int longestWaitMs = 240000;
    // Status bars of this user at once; past that a wait is answered at once.
    static constexpr qsizetype maxWaiting = 64;

    // `reply` answers a held connection with a line; false when it is gone.
    using Reply = std::function<bool(quint64 connection, const QByteArray &line)>;
    explicit StatusWatchers(Reply reply, QObject *parent = nullptr);

    // The client on `connection` has `seen`; `now` is the line now. True when it waits (its
    // answer comes later through `reply`), false when it is to be answered with `now` at once.
    bool wait(quint64 connection, const QByteArray &seen, const QByteArray &now);
    // The line is `now`: every client that has another is answered.
    void update(const QByteArray &now);
    // The client went before its answer.
    void ended(quint64 connection);
    qsizetype waiting() const { return m_waiting.size(); }

private:
    void expire();

    Reply m_reply;
    QByteArray m_line;
    // What each waiting client has, and when it began to wait (ms of the expiry clock).
    struct Wait
    {
        QByteArray seen;
        qint64 since = 0;
    };
    QHash<quint64, Wait> m_waiting;
    QTimer m_expiry;
};
