#pragma once

#include <QString>

// The terminal emulators people run, by the name their process has in /proc.
namespace TerminalNames {

// The emulator's name as people know it ("GNOME Terminal") for a process named `processName`
// (the kernel's name of at most 15 bytes); empty when it is no emulator we know.
QString forProcess(const QString &processName);

// Whether `processName` is kitty's or WezTerm's, whose own remote control can focus a window.
bool isKitty(const QString &processName);
bool isWezTerm(const QString &processName);

} // namespace TerminalNames
