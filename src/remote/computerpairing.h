#pragma once

#include "remote/computerlist.h"
#include "remote/remotecomputer.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class CodeKeeper;

// Pairing with another computer: its code is checked with it once and, when it opens the way,
// kept as a secret, and the computer is put in the list. The panel's "Pair…" and "Add a
// computer…" and `tolvane --add-computer` all come here, so the same rules hold for each.
namespace ComputerPairing {

struct Outcome
{
    // Why not, for the user; none on success.
    std::optional<QString> error;
    // The computer as kept (address normalised, name cleaned).
    FollowedComputer computer;
    // What is kept and sent from now on: a token, or an older Tolvane's code.
    QString code;
    // The check's answer: the computer's first snapshot.
    SnapshotFetch first;
};

// The text of a refused code.
QString wrongCodeText();

// The name to show for a computer: the one given, else the one it gives itself, cleaned of what
// would make it read as something else; else its address.
QString shownName(const QString &given, const QString &own, const QString &address);

// Pairs with the computer at `address` (HOST:PORT): exchanges `code` once for a token of this
// computer's own (named `ownName` over there), asks for a first snapshot with it, keeps the token
// in `codes` (never the code; a Tolvane from before tokens keeps its code) and, with
// `keepInList`, puts the computer in the list of `configHome` (or gives one already there its
// new name). An empty `name` takes the name the computer gives itself. `done` gets the outcome
// later, on this thread, and not at all once `context` is gone.
void pair(const QString &configHome, CodeKeeper *codes, const QString &address, const QString &name,
    const QString &code, const QString &ownName, bool keepInList, QObject *context,
    std::function<void(Outcome)> done, int timeoutMs = PollTiming {}.timeoutMs);

} // namespace ComputerPairing
