/*
 * Lower-cases header names for lookup and refuses values with characters outside 0x21 to 0x7e.
 */
#include "net/httpfields.h"

namespace HttpFields {

QString key(const QByteArray &name)
{
    return QString::fromLatin1(name).toLower();
}

bool fitsInValue(QStringView value)
{
    for (const QChar c : value) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return false;
    }
    // An empty value passes too.
    return true;
}

} // namespace HttpFields
