#pragma once

#include <QString>

// One Claude Code account on this computer, known by its config folder: ~/.claude, or a folder
// some claude process ran with as CLAUDE_CONFIG_DIR, or one the user added.
struct ClaudeFolder
{
    // Absolute and canonical: two names of one folder are one account. The default is named
    // as ClaudePaths names it (home + "/.claude"), so ClaudePaths(dirs, path) knows it.
    QString path;
    // What the panel and the page call it: the account's e-mail when its files tell it, else a
    // name made from the folder's ("work" for ~/.claude-work).
    QString label;
    // ~/.claude, the account claude uses without CLAUDE_CONFIG_DIR.
    bool isDefault = false;

    bool operator==(const ClaudeFolder &) const = default;
};
