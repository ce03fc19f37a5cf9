/*
 * Condenses one desktop-app JSON record into a small object. from() turns away unusable records,
 * works out the link, the project name, the open-turn flag and the activity time, and hands the
 * texts to pack(). That lays them end to end in one byte block, from which text() and
 * optionalText() later cut single fields by the stored end offsets. Fields are known by position
 * alone, so the list in from() and the Field enum must keep the same order.
 */
#include "sessions/desktoprecord.h"

#include "model/clock.h"
#include "sessions/jsonfields.h"
#include "sessions/sessionpaths.h"

#include <QJsonArray>
#include <QUrl>

namespace {

using JsonFields::isTrue;
using JsonFields::optionalString;
using JsonFields::stringOr;

// A link needs the user's flag to be true and a non-empty list made only of strings: one entry of
// another type voids it, even though just the last id is used. An id "a/b" ends up as "a%2Fb".
std::optional<QString> remoteLink(const QJsonObject &record, const QString &origin)
{
    if (!isTrue(record.value(QLatin1StringView("remoteControlUserEnabled"))))
        return std::nullopt;
    const QJsonValue ids = record.value(QLatin1StringView("bridgeSessionIds"));
    if (!ids.isArray())
        return std::nullopt;
    const QJsonArray list = ids.toArray();
    if (list.isEmpty())
        return std::nullopt;
    for (const QJsonValue &id : list) {
        if (!id.isString())
            return std::nullopt;
    }
    // The id comes from a file; encoded as one path segment it cannot lead the link elsewhere.
    return origin + QStringLiteral("/code/")
        + QString::fromLatin1(QUrl::toPercentEncoding(list.last().toString()));
}

// "originCwd" goes first, then the "cwd" inside "folderPlace", then the record's own. An
// "originCwd" that is an empty string still rules out "folderPlace", and the result is then `cwd`.
QString projectPath(const QJsonObject &record, const QString &cwd)
{
    QString chosen = cwd;
    const QJsonValue origin = record.value(QLatin1StringView("originCwd"));
    if (origin.isString()) {
        chosen = origin.toString();
    } else {
        const QJsonValue place = record.value(QLatin1StringView("folderPlace"));
        // toObject() gives an empty object for a missing or mistyped value, so no check is needed
        // before the lookup.
        const QJsonValue placeCwd = place.toObject().value(QLatin1StringView("cwd"));
        if (placeCwd.isString())
            chosen = placeCwd.toString();
    }
    return chosen.isEmpty() ? cwd : chosen;
}

} // namespace

std::optional<QString> DesktopRecord::usableId(const QJsonObject &record)
{
    std::optional<QString> sessionId = optionalString(record, QLatin1StringView("sessionId"));
    if (!sessionId || isTrue(record.value(QLatin1StringView("isArchived"))))
        return std::nullopt;
    return sessionId;
}

// With "lastActivityAt" 1000 and "createdAt" 3000 the result is 3000. A time that cannot be read
// is skipped, and with neither there is no result.
std::optional<qint64> DesktopRecord::activityOf(const QJsonObject &record)
{
    std::optional<qint64> latest;
    for (const char *key : {"lastActivityAt", "createdAt"}) {
        if (const std::optional<QDateTime> t
            = Time::fromMilliseconds(record.value(QLatin1StringView(key)))) {
            const qint64 at = t->toMSecsSinceEpoch();
            if (!latest || at > *latest)
                latest = at;
        }
    }
    return latest;
}

std::optional<DesktopRecord> DesktopRecord::from(
    const QJsonObject &record, const QString &remotePageOrigin)
{
    const std::optional<QString> sessionId = usableId(record);
    if (!sessionId)
        return std::nullopt;

    DesktopRecord desktop;
    const QString cwd = stringOr(record, QLatin1StringView("cwd"));
    // The entries follow the order of Field. They all convert to the same type, so the compiler
    // would not notice two of them swapped.
    desktop.pack({*sessionId, optionalString(record, QLatin1StringView("cliSessionId")),
        optionalString(record, QLatin1StringView("lastAssistantCliSessionId")), cwd,
        stringOr(record, QLatin1StringView("title")),
        optionalString(record, QLatin1StringView("model")), remoteLink(record, remotePageOrigin),
        SessionPaths::projectName(projectPath(record, cwd))});

    const auto ms = [&record](const char *key) {
        return Time::fromMilliseconds(record.value(QLatin1StringView(key)));
    };
    // A missing time counts as the distant past: a turn opened with no edge recorded is open,
    // while two missing or equal times are not.
    desktop.m_turnOpen = ms("turnOpenAt").value_or(Time::distantPast())
        > ms("lastTurnEdgeAt").value_or(Time::distantPast());
    if (const std::optional<qint64> activity = activityOf(record)) {
        desktop.m_activityMs = *activity;
        desktop.m_hasActivity = true;
    }
    return desktop;
}

// Appends to m_bytes and only ever sets flags, so it must run once, on a fresh record.
void DesktopRecord::pack(const std::array<std::optional<QString>, fieldCount> &fields)
{
    // UTF-8 halves the size of the usual ASCII texts, but cannot hold a lone surrogate (which a
    // JSON escape can bring); such a record keeps its texts as they are.
    for (const std::optional<QString> &field : fields) {
        // One text that does not survive the round trip switches all of them to UTF-16. This is
        // settled before any byte is written because text() decodes every field by the same flag.
        if (field && QString::fromUtf8(field->toUtf8()) != *field)
            m_wide = true;
    }
    for (std::size_t i = 0; i < fieldCount; ++i) {
        if (const std::optional<QString> &field = fields[i]) {
            m_bytes += m_wide ? QByteArray(reinterpret_cast<const char *>(field->utf16()),
                           field->size() * qsizetype(sizeof(char16_t)))
                              : field->toUtf8();
            m_present |= quint16(1u << i);
        }
        // Set for an absent field too, so the next one still finds its start. "ab", nothing and
        // "cde" give the ends 2, 2 and 5, and the third text is bytes 2 to 5.
        m_ends[i] = quint32(m_bytes.size());
    }
    m_bytes.squeeze();
}

QString DesktopRecord::text(Field field) const
{
    const std::size_t i = std::size_t(field);
    const quint32 begin = i == 0 ? 0 : m_ends[i - 1];
    const char *start = m_bytes.constData() + begin;
    const qsizetype length = qsizetype(m_ends[i] - begin);
    if (m_wide) {
        // The offsets count bytes and QString counts 16-bit units, so 6 bytes make 3 characters.
        return QString(
            reinterpret_cast<const QChar *>(start), length / qsizetype(sizeof(char16_t)));
    }
    return QString::fromUtf8(start, length);
}

std::optional<QString> DesktopRecord::optionalText(Field field) const
{
    // An absent field and an empty one both have length zero; only this bit tells them apart.
    if (!(m_present & (1u << unsigned(field))))
        return std::nullopt;
    return text(field);
}
