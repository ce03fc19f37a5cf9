#pragma once

#include <QString>

// Names that Claude Code sees: the hook marker and the command the status hooks run.
namespace ClaudeCode {

// Part of every hook command Tolvane writes; any hook whose command holds it is ours. It keeps
// an earlier release's name: hooks installed by that release must still be recognised.
inline constexpr char hookMarker[] = "sablewick-hook";

// Settings files larger than this are not read: no real one comes near it.
inline constexpr qint64 maxSettingsBytes = 64 * 1024 * 1024;

// The port the status hooks post to and the tablet connects to.
inline constexpr quint16 defaultPort = 47823;

// The shell command of every status hook: posts the payload on standard input to /hook.
QString hookCommand(quint16 port = defaultPort);

// Where the PermissionRequest hook posts (an http hook: Claude Code waits for its answer, and a
// refused connection shows its dialog as always).
QString permissionUrl(quint16 port = defaultPort);
// How long Claude Code waits for that answer, in seconds: its own longest.
inline constexpr int permissionTimeout = 600;

// Whether the settings file holds the hook marker anywhere in its text. A file that cannot be
// read, is not a regular file, is larger than maxSettingsBytes or is not UTF-8 does not.
bool settingsHaveHooks(const QString &settingsFile);
// Whether settings text holds the marker: valid UTF-8 with the marker anywhere.
bool textHasMarker(const QByteArray &bytes);

} // namespace ClaudeCode
