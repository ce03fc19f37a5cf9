#include "accounts/accountemail.h"

#include "model/outsidetext.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

constexpr QByteArrayView kKey = "\"oauthAccount\"";
// The account object holds a few ids and names; anything longer is not it.
constexpr qsizetype kMaxObjectBytes = 64 * 1024;
// Occurrences of the key looked at before giving up, so a file of nothing else costs little.
constexpr int kMaxTries = 16;

qsizetype skipSpace(QByteArrayView bytes, qsizetype at)
{
    while (at < bytes.size()
        && (bytes[at] == ' ' || bytes[at] == '\n' || bytes[at] == '\r' || bytes[at] == '\t'))
        ++at;
    return at;
}

// Whether the quote at `at` ends or starts a string, rather than standing escaped inside one.
bool isBareQuote(QByteArrayView bytes, qsizetype at)
{
    qsizetype backslashes = 0;
    while (at - backslashes > 0 && bytes[at - backslashes - 1] == '\\')
        ++backslashes;
    return backslashes % 2 == 0;
}

// The end (one past the closing brace) of the object that opens at `start`; -1 when it does
// not close within kMaxObjectBytes.
qsizetype objectEnd(QByteArrayView bytes, qsizetype start)
{
    int depth = 0;
    bool inString = false;
    const qsizetype limit = qMin(bytes.size(), start + kMaxObjectBytes);
    for (qsizetype i = start; i < limit; ++i) {
        const char c = bytes[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0)
                return i + 1;
        }
    }
    return -1;
}

} // namespace

namespace AccountEmail {

std::optional<QString> fromClaudeJson(QByteArrayView bytes)
{
    qsizetype from = 0;
    for (int tries = 0; tries < kMaxTries; ++tries) {
        const qsizetype at = bytes.indexOf(kKey, from);
        if (at < 0)
            return std::nullopt;
        from = at + kKey.size();
        // A key: a string of its own, followed by a colon and here an object.
        if (!isBareQuote(bytes, at))
            continue;
        qsizetype i = skipSpace(bytes, from);
        if (i >= bytes.size() || bytes[i] != ':')
            continue;
        i = skipSpace(bytes, i + 1);
        if (i >= bytes.size() || bytes[i] != '{')
            continue;
        const qsizetype end = objectEnd(bytes, i);
        if (end < 0)
            continue;
        QJsonParseError error;
        const QJsonDocument account
            = QJsonDocument::fromJson(bytes.sliced(i, end - i).toByteArray(), &error);
        if (error.error != QJsonParseError::NoError || !account.isObject())
            continue;
        const QJsonValue address = account.object().value(QLatin1String("emailAddress"));
        if (!address.isString())
            continue;
        const QString clean = OutsideText::oneLine(address.toString(), maxChars);
        if (!clean.isEmpty())
            return clean;
    }
    return std::nullopt;
}

} // namespace AccountEmail
