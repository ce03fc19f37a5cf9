#pragma once

#include "places/sessionplace.h"

#include <QHash>
#include <QString>

#include <variant>

// Finds where a session's process runs from its ancestors in /proc and their environment
// (this user's processes only). What it found is kept per process, so asking again for the
// same process reads nothing.
class PlaceFinder
{
public:
    // `procRoot` is /proc but in tests.
    explicit PlaceFinder(QString procRoot = QStringLiteral("/proc"));

    // Where the process `pid` that started at `procStart` (clock ticks after boot, as Claude
    // Code's live record gives it) runs; a sentence for the user instead when it is gone, is
    // another user's, or its id now names another process.
    std::variant<SessionPlace, QString> find(qint32 pid, std::optional<quint64> procStart);

private:
    QString m_procRoot;
    QHash<QPair<qint32, quint64>, SessionPlace> m_found;
};
