#pragma once

#include <QString>

#include <optional>

// The checks every value taken from a process's environment or from tmux passes before it
// becomes an argument of a command: each names exactly one thing of the expected kind, and
// nothing that a program could read as an option or as several arguments.
namespace PlaceIds {

// "%3", a tmux pane.
bool isTmuxPane(const QString &text);
// "12", a kitty window or a WezTerm pane.
bool isNumber(const QString &text);
// An absolute path of a socket or a terminal device: "/tmp/tmux-1000/default".
bool isAbsolutePath(const QString &text);
// An address kitty's remote control listens on: "unix:/path", "unix:@name", or TCP on this
// computer ("tcp:127.0.0.1:8765").
bool isKittyAddress(const QString &text);
// An X11 window id as WINDOWID gives it, in decimal.
std::optional<quint32> x11Window(const QString &text);
// The socket part of TMUX ("socket,pid,index"); none when it is not an absolute path.
std::optional<QString> tmuxSocket(const QString &tmuxVariable);
// The client's address in SSH_CONNECTION ("client port server port") or SSH_CLIENT ("client
// port serverport"), as an address reads; none when it is not one.
std::optional<QString> sshClient(const QString &variable);

} // namespace PlaceIds
