/*
 * Builds the line in one pass over the UTF-16 units, stopping one unit past the limit, then trims
 * what the cut leaves at the end.
 */
#include "model/outsidetext.h"

namespace OutsideText {

QString oneLine(const QString &text, qsizetype maxChars)
{
    QString clean;
    clean.reserve(qMin(text.size(), maxChars + 1));
    // Starts true so that leading white space adds nothing.
    bool space = true;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Skipped without touching `space`, so blanks on both sides still merge into one.
        if ((u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069))
            continue;
        if (c.isSpace() || c.category() == QChar::Other_Control) {
            if (!space)
                clean += QLatin1Char(' ');
            space = true;
        } else {
            clean += c;
            space = false;
        }
        // Enough is kept: a huge text costs no more than its first line.
        if (clean.size() > maxChars)
            break;
    }
    if (clean.endsWith(QLatin1Char(' ')))
        clean.chop(1);
    if (clean.size() > maxChars) {
        clean.truncate(maxChars);
        if (!clean.isEmpty() && clean.back().isHighSurrogate())
            clean.chop(1);
        // The cut can land just after a space: "ab cd" at 3 becomes "ab ", then "ab".
        if (clean.endsWith(QLatin1Char(' ')))
            clean.chop(1);
    }
    return clean;
}

} // namespace OutsideText
