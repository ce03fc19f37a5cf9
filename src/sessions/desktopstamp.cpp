/*
 * Reduces a desktop record to numbers and flags, starting from either a DesktopRecord or its JSON.
 * Both routes put ids through hashOf(), so they must treat the same fields alike or stamps of one
 * record stop comparing equal.
 */
#include "sessions/desktopstamp.h"

#include "sessions/desktoprecord.h"

#include <QHash>
#include <QJsonObject>

DesktopStamp DesktopStamp::of(const DesktopRecord &record)
{
    DesktopStamp stamp;
    // Without a time, activityMs stays 0 and only hasActivity tells that apart from a real 0.
    if (const std::optional<qint64> activity = record.activityMs()) {
        stamp.activityMs = *activity;
        stamp.hasActivity = true;
    }
    stamp.session = hashOf(record.sessionId());
    if (const std::optional<QString> id = record.cliSessionId()) {
        stamp.cliSession = hashOf(*id);
        stamp.hasCliSession = true;
    }
    if (const std::optional<QString> id = record.lastAssistantCliSessionId()) {
        stamp.lastAssistantCliSession = hashOf(*id);
        stamp.hasLastAssistantCliSession = true;
    }
    return stamp;
}

std::optional<DesktopStamp> DesktopStamp::from(const QJsonObject &record)
{
    const std::optional<QString> sessionId = DesktopRecord::usableId(record);
    if (!sessionId)
        return std::nullopt;
    DesktopStamp stamp;
    if (const std::optional<qint64> activity = DesktopRecord::activityOf(record)) {
        stamp.activityMs = *activity;
        stamp.hasActivity = true;
    }
    stamp.session = hashOf(*sessionId);
    const QJsonValue cli = record.value(QLatin1StringView("cliSessionId"));
    // A member that is not a string counts as absent. Its hash stays 0, which a real id could also
    // produce, so test the flag first.
    if (cli.isString()) {
        stamp.cliSession = hashOf(cli.toString());
        stamp.hasCliSession = true;
    }
    const QJsonValue last = record.value(QLatin1StringView("lastAssistantCliSessionId"));
    if (last.isString()) {
        stamp.lastAssistantCliSession = hashOf(last.toString());
        stamp.hasLastAssistantCliSession = true;
    }
    return stamp;
}

quint32 DesktopStamp::hashOf(QStringView id)
{
    // Seeded with 0, so the same id hashes alike for the whole run.
    const size_t hash = qHash(id, 0);
    // Folds the upper half into the lower: 0x0000000100000003 gives 1 ^ 3 = 2. Widening first
    // keeps the shift by 32 defined where size_t has 32 bits.
    return quint32(quint64(hash) ^ (quint64(hash) >> 32));
}
