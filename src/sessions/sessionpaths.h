#pragma once

#include <QString>

// What the session readers take from a folder path, shared by the live records and the
// desktop app's records.
namespace SessionPaths {

// The display name of the project a session works in: the folder's name, the repository's for
// a Claude Code worktree, "Scratch" for the desktop app's scratch folders, "Session" without a
// path.
QString projectName(const QString &path);

// The file-system notion of a path's last component: trailing slashes ignored, "/" for the root.
QString lastComponent(const QString &path);

} // namespace SessionPaths
