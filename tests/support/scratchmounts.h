#pragma once

#include <QString>

#include <optional>

// Mounts for tests that run through privatemounts.sh: a full disk and a read-only folder, in a
// mount namespace of the test's own, gone with it.
namespace ScratchMounts {

// Whether this process runs in its own mount namespace (as root, through privatemounts.sh).
bool available();

// Mounts a tmpfs of `bytes` on `folder`; why not, or none.
std::optional<QString> mountTmpfs(const QString &folder, qint64 bytes);

// Fills the file system of `folder` with a file named "fill" until exactly `leftBytes` bytes
// stay free (on tmpfs free space comes in pages, so 1 byte left is none); why not, or none.
std::optional<QString> fill(const QString &folder, qint64 leftBytes);

// Makes `folder` read-only where it is, by a read-only bind mount over itself.
std::optional<QString> makeReadOnly(const QString &folder);

// Takes away every mount made above, latest first, so the folders beneath can be removed.
void unmountAll();

} // namespace ScratchMounts
