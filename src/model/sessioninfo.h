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

    bool operator==(const SessionInfo &) const = default;
};
