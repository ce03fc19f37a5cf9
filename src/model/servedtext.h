#pragma once

#include <QString>

// The texts Tolvane writes into what it serves (a usage report's error, sign-in problem and
// window labels; a session's detail and fallback title) stay in English: the tablet reads them
// as data, and the stored report keeps them. The panel and the headless output show them in the
// user's language through this: Tolvane's own texts come back translated, any other text (the
// user's, Claude Code's, Qt's, the service's) unchanged.
QString translatedServedText(const QString &text);
