/*
 * Turns the sign-in file's JSON into either the token with its expiry and plan, or the expiry
 * moments alone. Both routes read under the same size cap and share one check of the outer shape,
 * and a failure at either step ends as an empty optional that doesn't say why.
 */
#include "account/credentials.h"

#include "model/clock.h"
#include "platform/boundedfile.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

std::optional<QJsonObject> oauthObject(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    // A missing key gives an undefined value, which the isObject test rejects just like a value of
    // another type.
    const QJsonValue oauth = document.object().value(QLatin1StringView("claudeAiOauth"));
    if (!oauth.isObject())
        return std::nullopt;
    return oauth.toObject();
}

} // namespace

namespace ClaudeCredentials {

std::optional<Credentials> fromJson(const QByteArray &json)
{
    const std::optional<QJsonObject> oauth = oauthObject(json);
    if (!oauth)
        return std::nullopt;
    const QJsonValue token = oauth->value(QLatin1StringView("accessToken"));
    if (!token.isString())
        return std::nullopt;
    Credentials credentials;
    credentials.token = token.toString();
    credentials.expiresAt = Time::fromMilliseconds(oauth->value(QLatin1StringView("expiresAt")));
    const QJsonValue plan = oauth->value(QLatin1StringView("subscriptionType"));
    // A missing or non-string plan leaves the field empty but does not reject the sign-in.
    if (plan.isString())
        credentials.plan = plan.toString();
    return credentials;
}

std::optional<SignInStatus> statusFromJson(const QByteArray &json)
{
    const std::optional<QJsonObject> oauth = oauthObject(json);
    if (!oauth)
        return std::nullopt;
    // No access token is required here. A status with an empty tokenExpiresAt counts as fresh in
    // SignInKeeper::isFresh, while nullopt counts as not fresh.
    return SignInStatus {Time::fromMilliseconds(oauth->value(QLatin1StringView("expiresAt"))),
        Time::fromMilliseconds(oauth->value(QLatin1StringView("refreshTokenExpiresAt")))};
}

std::optional<Credentials> read(const QString &path)
{
    const std::optional<QByteArray> bytes = BoundedFile::read(path, maxFileBytes);
    return bytes ? fromJson(*bytes) : std::nullopt;
}

std::optional<SignInStatus> readStatus(const QString &path)
{
    const std::optional<QByteArray> bytes = BoundedFile::read(path, maxFileBytes);
    return bytes ? statusFromJson(*bytes) : std::nullopt;
}

} // namespace ClaudeCredentials
