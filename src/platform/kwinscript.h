#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// KDE's compositor raises another program's window only for a script of its own: one is
// written to a file, loaded and run over the session bus (org.kde.KWin /Scripting), and
// unloaded again. The script activates the first window whose process is among the pids.
namespace KWinScript {

// The script for `pids`, whole; exposed for what the tests check.
QString source(const QList<qint32> &pids);

// Runs it on KWin over `bus`; `done` gets none when KWin ran it, or why not (no KWin on this
// bus, a refusal), later on the main thread and not at all once `context` is gone.
void activate(const QDBusConnection &bus, const QList<qint32> &pids, QObject *context,
    std::function<void(std::optional<QString>)> done);

} // namespace KWinScript
