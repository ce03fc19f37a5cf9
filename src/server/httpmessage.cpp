#include "server/httpmessage.h"

#include <QStringDecoder>

#include <limits>

namespace {

const QByteArray kHeaderEnd = QByteArrayLiteral("\r\n\r\n");
const QString kLineBreak = QStringLiteral("\r\n");

// Tabs and the Unicode space separators; line breaks are deliberately not white space here.
bool isWhiteSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isWhiteSpace(text[begin]))
        ++begin;
    while (end > begin && isWhiteSpace(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin).toString();
}

// An optional sign and one or more ASCII digits, nothing else. Values too large for qsizetype
// saturate: no body of that size can ever arrive, so the message simply never completes.
std::optional<qint64> readInteger(const QString &text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return negative ? -value : value;
}

} // namespace

std::optional<HTTPMessage> HTTPMessage::parse(const QByteArray &data, bool requireLength)
{
    const qsizetype headerEnd = data.indexOf(kHeaderEnd);
    if (headerEnd < 0)
        return std::nullopt;

    QStringDecoder decoder(QStringDecoder::Utf8,
        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString block = decoder.decode(QByteArrayView(data).first(headerEnd));
    if (decoder.hasError())
        return std::nullopt;

    HTTPMessage message;
    const QList<QStringView> lines = QStringView(block).split(kLineBreak);
    message.startLine = lines.first().toString();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringView line = lines[i];
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        message.headers.insert(
            trimmed(line.first(colon)).toLower(), trimmed(line.sliced(colon + 1)));
    }

    const QByteArrayView candidate = QByteArrayView(data).sliced(headerEnd + kHeaderEnd.size());
    const auto length = message.headers.contains(QStringLiteral("content-length"))
        ? readInteger(message.headers.value(QStringLiteral("content-length")))
        : std::nullopt;
    if (length) {
        // A negative length can never be satisfied; treating it as "not complete" keeps the
        // connection's own limits (peer end, buffer size, lifetime) in charge of it.
        if (*length < 0 || *length > candidate.size())
            return std::nullopt;
        message.body = candidate.first(*length).toByteArray();
        return message;
    }
    if (requireLength && message.startLine.startsWith(QStringLiteral("HTTP/")))
        return std::nullopt;
    message.body = candidate.toByteArray();
    return message;
}
