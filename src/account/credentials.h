#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// The Claude Code sign-in as Claude Code keeps it in ~/.claude/.credentials.json: a JSON object
// whose "claudeAiOauth" member holds the OAuth token and its expiry moments. Tolvane only reads
// the file. The token lives for one fetch and goes nowhere but the request's one header.
struct Credentials
{
    QString token;
    std::optional<QDateTime> expiresAt;
    // The plan's raw name ("subscriptionType").
    std::optional<QString> plan;
};

// The expiry moments alone, which is all the sign-in keeper needs.
struct SignInStatus
{
    // When the access token runs out.
    std::optional<QDateTime> tokenExpiresAt;
    // When the whole sign-in ends and the user must sign in again.
    std::optional<QDateTime> loginExpiresAt;

    bool operator==(const SignInStatus &) const = default;
};

namespace ClaudeCredentials {

// Credentials files larger than this are not Claude Code's; real ones are a few hundred bytes.
inline constexpr qint64 maxFileBytes = 1024 * 1024;

// The credentials in `json`; none unless it is an object whose "claudeAiOauth" is an object
// with a string "accessToken".
std::optional<Credentials> fromJson(const QByteArray &json);
// The expiry moments in `json`; none unless it is an object whose "claudeAiOauth" is an object.
std::optional<SignInStatus> statusFromJson(const QByteArray &json);

// The credentials file's sign-in; none when it is missing, unreadable, not a regular file, larger
// than maxFileBytes or not usable.
std::optional<Credentials> read(const QString &path);
std::optional<SignInStatus> readStatus(const QString &path);

} // namespace ClaudeCredentials
