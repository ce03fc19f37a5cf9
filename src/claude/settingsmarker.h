#pragma once

#include "platform/fileidentity.h"

#include <QString>

#include <optional>

// Whether Claude Code's settings file holds the status hooks' marker, asked on every session
// refresh. The file is read again only when its identity changed (or it was read within moments
// of a write), so a refresh usually costs one stat.
class SettingsMarker
{
public:
    explicit SettingsMarker(const QString &settingsFile);

    // The marker is in the file's text. A file that is missing, not a regular file, unreadable,
    // too large or not UTF-8 holds none.
    bool present();

private:
    QString m_path;
    std::optional<FileIdentity> m_identity;
    bool m_settled = false;
    bool m_present = false;
};
