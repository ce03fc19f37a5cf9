#pragma once

#include <QString>

// Tolvane's own folder in the user's config folder (configHome/tolvane). It holds the pairing
// code (tolvane.conf) and the codes of other computers (secrets), so it is this user's alone:
// the folder 0700 and every file Tolvane writes there 0600.
namespace ConfigFolder {

// configHome/tolvane
QString path(const QString &configHome);

// At start: makes the folder and the files Tolvane wrote there private where an earlier
// release or the umask left them open, saying once what it tightened; and removes the
// temporary files that interrupted writes left there and in stateHome/tolvane. A folder not
// there yet is left to be made private when first written; a failure is logged and stops
// nothing (a read-only home still starts).
void makePrivate(const QString &configHome, const QString &stateHome = {});

} // namespace ConfigFolder
