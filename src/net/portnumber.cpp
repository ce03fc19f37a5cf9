/*
 * Turns text into a port number, or into nothing if it is not one.
 */
#include "net/portnumber.h"

namespace PortNumber {

std::optional<quint16> parse(QStringView text)
{
    // Five digits reach at most 99999, so `value` cannot overflow; leading zeros pass, as in
    // 00080.
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    uint value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value < 1 || value > 65535)
        return std::nullopt;
    return quint16(value);
}

} // namespace PortNumber
