#pragma once

#include <QString>

// The user's home and the XDG base folders that Tolvane and Claude Code use.
struct XdgDirs
{
    QString home;
    QString configHome; // $XDG_CONFIG_HOME, else home/.config
    QString dataHome; // $XDG_DATA_HOME, else home/.local/share
    QString stateHome; // $XDG_STATE_HOME, else home/.local/state

    // The real folders of this user, from HOME and the XDG variables.
    static XdgDirs fromEnvironment();
    // The default XDG layout under `home`, for tests and for a home given explicitly.
    static XdgDirs underHome(const QString &home);
};
