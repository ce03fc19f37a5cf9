#pragma once

#include "model/sessionstate.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// One status event posted by a Claude Code hook, as the session scan uses it. Kept in memory
// only; the store holds the latest one per CLI session.
struct HookEvent
{
    QString cliSessionId;
    SessionState state = SessionState::complete;
    std::optional<QString> detail;
    // When the event was received, never a time taken from the body.
    QDateTime at;
    // A closing question found at the end of a turn: not overruled by the session going idle.
    bool sticky = false;

    // The event a hook body describes, received at `now`; none when the body is malformed or
    // names an event that is not subscribed.
    static std::optional<HookEvent> fromPayload(const QByteArray &body, const QDateTime &now);

    // The display form of a tool name: "mcp__server__tool_name" shows as "tool name (server)".
    static QString prettyTool(const QString &name);
    // The detail of a session at work, as the snapshot carries it.
    static QString workingText();

    bool operator==(const HookEvent &) const = default;
};
