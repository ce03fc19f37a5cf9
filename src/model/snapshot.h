#pragma once

#include "model/sessioninfo.h"
#include "model/usagereport.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

// Everything the app knows at one moment: what the tablet fetches and the tray shows.
struct Snapshot
{
    QDateTime generatedAt;
    QString hostName;
    std::optional<UsageReport> usage;
    QList<SessionInfo> sessions;
    bool hooksInstalled = false;

    bool operator==(const Snapshot &) const = default;
};

Q_DECLARE_METATYPE(Snapshot)
