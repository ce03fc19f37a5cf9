#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>
#include <utility>

// Short runs of outside programs (the claude CLI) that must never hang their caller: no shell,
// a time limit that ends the program and everything it started, and bounded output.
namespace ChildProcess {

// The PATH every child gets, whatever the user's own is, so the CLI finds node and its tools
// in the usual places and nowhere else.
inline constexpr char fixedPath[]
    = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

// Output beyond this is read and dropped, so a chatty child cannot grow our memory.
inline constexpr qint64 maxOutputBytes = 1024 * 1024;

struct Command
{
    // An absolute path; started directly, never through a shell.
    QString program;
    // Passed exactly as given; an empty string stays an argument.
    QStringList arguments;
    QString workingDirectory;
    // Variables set (or, without a value, taken away) on top of this process's environment.
    QList<std::pair<QString, std::optional<QString>>> environment = {};
    // Seconds until the child and its process group are sent SIGTERM.
    double timeout = 30;
    // Seconds between SIGTERM and SIGKILL for whatever of the group is still there.
    double killGrace = 5;
    // When it turns true the child is ended as at the time limit, with at most a second's
    // grace; the owner sets it to quit.
    const std::atomic<bool> *abort = nullptr;
};

// Runs `command` to completion and returns its standard output (at most maxOutputBytes) when it
// exited with status 0; none when it could not start, failed, or was ended by the limit or the
// abort flag. Blocks the calling thread, which may be any thread.
std::optional<QByteArray> run(const Command &command);

} // namespace ChildProcess
