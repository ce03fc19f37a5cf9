#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

// The secret a paired device sends instead of the pairing code: 256 bits from the system's
// secure random source, in base64url. Only its hash is ever kept.
namespace DeviceToken {

// A new token, 43 characters.
QString make();
// A new device id, 16 hexadecimal digits: how the user and the commands name a device.
QString makeId();
// What is kept of a token: its SHA-256, in hexadecimal.
QByteArray hash(QStringView token);
// Whether two hashes are equal, in a time that does not depend on where they differ.
bool sameHash(const QByteArray &a, const QByteArray &b);
// Whether `text` has the form of a token at all (so that nothing else is hashed or kept).
bool looksLikeToken(QStringView text);

} // namespace DeviceToken
