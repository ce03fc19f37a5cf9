#pragma once

#include "model/sessionstate.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// One Claude Code session as the snapshot shows it.
struct SessionInfo
{
    QString id;
    QString title;
    QString project;
    QString cwd;
    SessionState state = SessionState::complete;
    std::optional<QString> detail;
    std::optional<QString> model;
    QString source; // "terminal" or "desktop"
    QDateTime lastActivity;
    std::optional<QDateTime> stateSince;
    std::optional<QString> remoteURL;
    // The Claude Code account the session belongs to: its config folder, as the scan found it;
    // empty for another computer's. Not part of the snapshot's JSON, whose form the tablet reads.
    QString account;

    bool operator==(const SessionInfo &) const = default;
};
