#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

// The e-mail address of the account signed in to one Claude Code config folder, from its
// .claude.json (~/.claude.json for ~/.claude). That file also keeps the history of every
// project and grows to megabytes, so only the part that names the account is parsed.
namespace AccountEmail {

// The largest .claude.json looked at; a larger one tells no address.
inline constexpr qint64 maxFileBytes = 16 * 1024 * 1024;
// The longest address kept, in UTF-16 units.
inline constexpr qsizetype maxChars = 100;

// The "emailAddress" of the "oauthAccount" object in `bytes`, on one line and cleaned as
// outside text; none when the bytes name none.
std::optional<QString> fromClaudeJson(QByteArrayView bytes);

} // namespace AccountEmail
