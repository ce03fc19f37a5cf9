#pragma once

#include "model/sessioninfo.h"
#include "model/sessionstate.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// Tells which sessions have just turned to needing the user, so each turn is announced once:
// not again while the session stays there, and not for sessions that already waited when the
// app started.
class NeedsYouWatcher
{
public:
    // The rows of `sessions` that need input now and did not in the previous call (absent or
    // in another state), in list order. The first call only takes the baseline.
    QList<SessionInfo> update(const QList<SessionInfo> &sessions);

private:
    std::optional<QHash<QString, SessionState>> m_previous;
};
