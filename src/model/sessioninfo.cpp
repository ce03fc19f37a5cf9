/*
 * Drops session rows whose id already appeared, keeping the first of each id and the input order.
 */
#include "model/sessioninfo.h"

#include <QSet>

QList<SessionInfo> uniqued(const QList<SessionInfo> &rows)
{
    QList<SessionInfo> result;
    result.reserve(rows.size());
    QSet<QString> seen;
    for (const SessionInfo &row : rows) {
        if (seen.contains(row.id))
            continue;
        seen.insert(row.id);
        result.append(row);
    }
    return result;
}
