#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <variant>

// The window manager's view of an X11 display, spoken in EWMH: which managed window belongs
// to a process, and asking for one to be activated. Each call opens its own connection to
// `display` (a DISPLAY value) and closes it; each may block for as long as the X server takes
// to answer, so callers run them off the main thread.
namespace X11Windows {

// The managed window (in the window manager's _NET_CLIENT_LIST) whose _NET_WM_PID is one of
// `pids`, the earliest pid in the list that has one winning; why not otherwise.
std::variant<quint32, QString> findByPid(const QString &display, const QList<qint32> &pids);

// Asks the window manager to activate `window` (or the managed window holding it), as a pager
// asks: a _NET_ACTIVE_WINDOW message to the root window. None when it was asked; why not
// otherwise (no such window, no window manager that takes such requests).
std::optional<QString> activate(const QString &display, quint32 window);

// The window the window manager says is active; none when it tells none.
std::optional<quint32> activeWindow(const QString &display);

} // namespace X11Windows
