#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>

#include <optional>

// Reading the members of Claude Code's JSON, where a member of another type counts as missing.
namespace JsonFields {

inline std::optional<QString> optionalString(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

inline QString stringOr(
    const QJsonObject &object, QLatin1StringView key, const QString &fallback = {})
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : fallback;
}

// Only the JSON boolean true; a string "true" or the number 1 is not.
inline bool isTrue(const QJsonValue &value)
{
    return value.isBool() && value.toBool();
}

} // namespace JsonFields
