#pragma once

#include <QLocale>
#include <QString>

// The catalogues of the texts a person reads: Tolvane's own, built in as
// ":/i18n/tolvane_<language>.qm", and Qt's, from the system's Qt translations folder.
namespace Translations {

// Installs into the running application Tolvane's catalogue for the first of `locale`'s
// languages that has one, else the English one, which holds the English plural forms; and Qt's
// catalogue for that language where the system has it, limited to the texts of the panel's
// standard widgets. Replaces what an earlier call installed; call from the main thread after the
// application object exists. Returns the language of Tolvane's catalogue ("de", "en").
QString install(const QLocale &locale = QLocale::system());

} // namespace Translations
