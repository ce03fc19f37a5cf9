#pragma once

#include <QString>

// Text that another program or computer wrote (a host name, a session's title), made safe to
// show on one line: whatever it holds, it reads as what it is.
namespace OutsideText {

// Control characters and line breaks become spaces, the direction overrides and isolates that
// would make it read as something else are removed, runs of white space become one, and at
// most `maxChars` UTF-16 units are kept (never half a surrogate pair).
QString oneLine(const QString &text, qsizetype maxChars);

} // namespace OutsideText
