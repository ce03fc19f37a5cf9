#include "places/terminalnames.h"

#include <QLatin1String>

#include <array>
#include <utility>

namespace {

// The kernel keeps this many bytes of a process's name: "gnome-terminal-server" reads as
// "gnome-terminal-".
constexpr qsizetype kKernelNameBytes = 15;

// Program file names (cut as the kernel cuts them) and how people call the program; product
// names stay as their makers write them.
constexpr std::array<std::pair<const char *, const char *>, 28> kEmulators {{
    {"xterm", "xterm"},
    {"uxterm", "xterm"},
    {"gnome-terminal-server", "GNOME Terminal"},
    {"kgx", "GNOME Console"},
    {"ptyxis-agent", "Ptyxis"},
    {"ptyxis", "Ptyxis"},
    {"konsole", "Konsole"},
    {"kitty", "kitty"},
    {"wezterm-gui", "WezTerm"},
    {"wezterm-mux-server", "WezTerm"},
    {"alacritty", "Alacritty"},
    {"foot", "foot"},
    {"footclient", "foot"},
    {"xfce4-terminal", "Xfce Terminal"},
    {"tilix", "Tilix"},
    {"terminator", "Terminator"},
    {"urxvt", "urxvt"},
    {"urxvtd", "urxvt"},
    {"rxvt", "rxvt"},
    {"mate-terminal", "MATE Terminal"},
    {"lxterminal", "LXTerminal"},
    {"qterminal", "QTerminal"},
    {"terminology", "Terminology"},
    {"st", "st"},
    {"sakura", "Sakura"},
    {"guake", "Guake"},
    {"ghostty", "Ghostty"},
    // The editor's own terminal: its pty host is the shells' parent.
    {"code", "VS Code"},
}};

bool sameKernelName(const QString &processName, const char *program)
{
    return processName == QLatin1String(program).left(kKernelNameBytes);
}

} // namespace

namespace TerminalNames {

QString forProcess(const QString &processName)
{
    for (const auto &[program, name] : kEmulators) {
        if (sameKernelName(processName, program))
            return QString::fromLatin1(name);
    }
    return {};
}

bool isKitty(const QString &processName)
{
    return sameKernelName(processName, "kitty");
}

bool isWezTerm(const QString &processName)
{
    return sameKernelName(processName, "wezterm-gui")
        || sameKernelName(processName, "wezterm-mux-server");
}

} // namespace TerminalNames
