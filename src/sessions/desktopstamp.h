#pragma once

#include <QStringView>
#include <QtGlobal>

#include <optional>

class DesktopRecord;
class QJsonObject;

// What the scan keeps of every desktop record, however old: when it was last active and the
// hashes of the ids a live process or a hook event finds it by. A year's history is tens of
// thousands of records of which only a few can be shown, so the texts are read again from the
// record's file when it may become a row.
struct DesktopStamp
{
    // The later of "lastActivityAt" and "createdAt", in milliseconds since 1970, when the record
    // has either.
    qint64 activityMs = 0;
    // Hashes of its "sessionId", "cliSessionId" and "lastAssistantCliSessionId": a match is
    // only a candidate, which the ids in the file settle.
    quint32 session = 0;
    quint32 cliSession = 0;
    quint32 lastAssistantCliSession = 0;
    bool hasActivity = false;
    bool hasCliSession = false;
    bool hasLastAssistantCliSession = false;

    static DesktopStamp of(const DesktopRecord &record);
    // The stamp of a record straight from its JSON, without its texts: the same as of() gives
    // for the DesktopRecord of it; none for a record the scan passes over.
    static std::optional<DesktopStamp> from(const QJsonObject &record);
    // The hash the stamps keep of an id.
    static quint32 hashOf(QStringView id);

    bool operator==(const DesktopStamp &) const = default;
};
