#pragma once

#include "sessions/hookevent.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

// The latest hook event of each Claude Code session, kept in memory for a day, for at most
// `capacity` sessions: a stream of events under ever new session ids cannot grow it further.
class HookEventLog
{
public:
    // Events this old or older are dropped.
    static constexpr double lifetime = 86400.0;
    // Far more sessions than anyone runs in a day (a few hundred bytes each); past it the
    // oldest event makes room.
    static constexpr qsizetype capacity = 5000;

    // Builds the event a hook body describes, received at `now`, and keeps it in place of the
    // session's earlier one. False when the body is no usable event; nothing changes then.
    bool accept(const QByteArray &body, const QDateTime &now);
    // Keeps `event` in place of its session's earlier one.
    void keep(HookEvent event);
    // The latest event of a session; none when there is none.
    const HookEvent *eventOf(const QString &sessionId) const;
    // Drops the events that have reached their lifetime.
    void prune(const QDateTime &now);

    const QHash<QString, HookEvent> &events() const { return m_events; }

private:
    void dropOldest();

    QHash<QString, HookEvent> m_events;
};
