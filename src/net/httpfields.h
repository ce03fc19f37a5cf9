#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

// Header fields Tolvane speaks, named once for the server and for the client.
namespace HttpFields {

// The pairing code, sent by the tablet, and by the page and other computers to pair.
inline const QByteArray pairCode = QByteArrayLiteral("X-Pair-Code");
// "Bearer" and a paired device's token.
inline const QByteArray authorization = QByteArrayLiteral("Authorization");

// A name as the server's request parser keys it: lower case.
QString key(const QByteArray &name);

// Whether `value` can travel as a header field's value as it is: visible ASCII only. A line
// break would end the field and start another; spaces would be trimmed by the receiver; other
// bytes are read differently by different servers. Codes, tokens and keys are all of this kind.
bool fitsInValue(QStringView value);

} // namespace HttpFields
