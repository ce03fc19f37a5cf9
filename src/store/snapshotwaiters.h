#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <functional>

// Requests for the snapshot that came before the sessions were all read once (a long history
// takes a moment at start): each is held and answered when the reading is done, or once it has
// waited as long as it may, with what is known by then. An empty list would tell a client that
// nothing runs; a late answer would reach no client at all.
class SnapshotWaiters : public QObject
{
    Q_OBJECT
public:
    // `reply` answers a held connection with the snapshot as it is then; false when it is gone.
    using Reply = std::function<bool(quint64 connection)>;
    // `longestWaitMs` stays below the deadline of the clients: another Tolvane gives up on a
    // snapshot after two seconds.
    SnapshotWaiters(Reply reply, int longestWaitMs, QObject *parent = nullptr);

    // Holds the request on `connection`.
    void wait(quint64 connection);
    // The snapshot is ready: everyone is answered.
    void answerAll();
    // The client went before its answer.
    void ended(quint64 connection);
    qsizetype waiting() const { return m_waiting.size(); }

private:
    void expire();

    Reply m_reply;
    int m_longestWaitMs;
    QElapsedTimer m_clock;
    // When each began to wait, in milliseconds of m_clock.
    QHash<quint64, qint64> m_waiting;
    QTimer m_expiry;
};
