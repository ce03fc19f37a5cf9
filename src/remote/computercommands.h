#pragma once

#include <QString>

// `tolvane --add-computer` and `--remove-computer`: the panel's "Add a computer…" and "Remove"
// for machines without a desktop. They change the list and the secret store directly, so they
// work whether or not Tolvane runs; a running copy follows the list within seconds.
namespace ComputerCommands {

struct Outcome
{
    bool ok = false;
    // What happened, for standard output.
    QString message;
};

// Checks `code` against the computer at `address` once, then keeps the code and adds the
// computer to the list (a followed one gets the new code).
Outcome add(const QString &configHome, const QString &address, const QString &code);

// Stops following the computer with this name or address and forgets its code.
Outcome remove(const QString &configHome, const QString &nameOrAddress);

} // namespace ComputerCommands
