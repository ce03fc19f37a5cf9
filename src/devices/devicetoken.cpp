/*
 * Makes random device tokens and ids, and checks, hashes and compares tokens; what make() produces
 * must keep the length and alphabet that looksLikeToken() accepts.
 */
#include "devices/devicetoken.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <array>

namespace DeviceToken {

namespace {

constexpr qsizetype kTokenBytes = 32;
// 32 bytes are 256 bits; at 6 bits a character that takes 43, once the trailing "=" is omitted.
constexpr qsizetype kTokenChars = 43;

QByteArray randomBytes(qsizetype count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator *source = QRandomGenerator::system();
    for (qsizetype i = 0; i < count; i += 4) {
        const quint32 word = source->generate();
        // Each word yields four bytes, lowest first; the second bound stops a count that is not a
        // multiple of 4 from overrunning.
        for (qsizetype j = 0; j < 4 && i + j < count; ++j)
            bytes[i + j] = char((word >> (8 * j)) & 0xff);
    }
    return bytes;
}

} // namespace

QString make()
{
    return QString::fromLatin1(
        randomBytes(kTokenBytes)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString makeId()
{
    return QString::fromLatin1(randomBytes(8).toHex());
}

QByteArray hash(QStringView token)
{
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex();
}

bool sameHash(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    // Gathers the differing bits of every byte, with no early exit.
    unsigned char differs = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        differs |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differs == 0;
}

bool looksLikeToken(QStringView text)
{
    if (text.size() != kTokenChars)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool base64url = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z')
            || (u >= u'0' && u <= u'9') || u == u'-' || u == u'_';
        if (!base64url)
            return false;
    }
    return true;
}

} // namespace DeviceToken
