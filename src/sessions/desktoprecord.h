#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <array>
#include <optional>

// What the session scan needs of one desktop-app record, taken from it once when it is read.
// A heavy user has thousands of these and nearly all are old, so the texts are kept in one
// block (as UTF-8 where that holds them exactly) and turned into strings only for the few
// records that become rows.
class DesktopRecord
{
public:
    // What the scan takes from a record; none for one it passes over: without a "sessionId", or
    // archived, a record never gives a row nor claims a process.
    static std::optional<DesktopRecord> from(
        const QJsonObject &record, const QString &remotePageOrigin);
    // The record's "sessionId" when it is one the scan uses (a string, and not archived).
    static std::optional<QString> usableId(const QJsonObject &record);
    // The later of the record's "lastActivityAt" and "createdAt", in milliseconds since 1970.
    static std::optional<qint64> activityOf(const QJsonObject &record);

    QString sessionId() const { return text(Field::sessionId); }
    std::optional<QString> cliSessionId() const { return optionalText(Field::cliSessionId); }
    std::optional<QString> lastAssistantCliSessionId() const
    {
        return optionalText(Field::lastAssistantCliSessionId);
    }
    // The current turn was opened after the last turn boundary.
    bool turnOpen() const { return m_turnOpen; }
    // The later of "lastActivityAt" and "createdAt", in milliseconds since 1970.
    std::optional<qint64> activityMs() const
    {
        return m_hasActivity ? std::optional(m_activityMs) : std::nullopt;
    }
    QString cwd() const { return text(Field::cwd); }
    // Empty when the record has none.
    QString title() const { return text(Field::title); }
    std::optional<QString> model() const { return optionalText(Field::model); }
    std::optional<QString> remoteURL() const { return optionalText(Field::remoteURL); }
    QString project() const { return text(Field::project); }

    // The bytes its texts take beside the record itself.
    qsizetype textBytes() const { return m_bytes.capacity(); }

    bool operator==(const DesktopRecord &) const = default;

private:
    enum class Field {
        sessionId,
        cliSessionId,
        lastAssistantCliSessionId,
        cwd,
        title,
        model,
        remoteURL,
        project,
    };
    static constexpr std::size_t fieldCount = std::size_t(Field::project) + 1;

    void pack(const std::array<std::optional<QString>, fieldCount> &fields);
    QString text(Field field) const;
    std::optional<QString> optionalText(Field field) const;

    QByteArray m_bytes;
    // Where each field ends in m_bytes; each begins where the one before it ends.
    std::array<quint32, fieldCount> m_ends {};
    quint16 m_present = 0;
    // The texts are UTF-16, not UTF-8.
    bool m_wide = false;
    bool m_turnOpen = false;
    bool m_hasActivity = false;
    qint64 m_activityMs = 0;
};
