#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Runs of the few tools that find and bring forward a session's place (tmux, kitty, wezterm,
// swaymsg): found by name on the PATH of the desktop's environment, started directly with
// explicit arguments (never through a shell), standard input and error on the null device,
// and ended at a time limit.
namespace ToolRun {

// The tool `name` in a folder of `env`'s PATH; empty when it is not there. Relative folders
// of the PATH are passed over: what they name depends on where we happen to stand.
QString locate(const QProcessEnvironment &env, const QString &name);

// Starts `program` (from locate()) and calls `done` later on the main thread with its standard
// output when it exited with status 0 within `timeoutMs`, none otherwise; not at all once
// `context` is gone.
void start(const QString &program, const QStringList &arguments, const QProcessEnvironment &env,
    int timeoutMs, QObject *context, std::function<void(std::optional<QByteArray>)> done);

// The same, waiting for the answer: only for tools that answer in a few milliseconds (tmux
// listing its panes), with a short limit.
std::optional<QByteArray> runNow(const QString &program, const QStringList &arguments,
    const QProcessEnvironment &env, int timeoutMs);

} // namespace ToolRun
