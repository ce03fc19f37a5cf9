#pragma once

#include "platform/xdgdirs.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Every place where Claude Code, the Claude desktop app and Tolvane's own sign-in runs leave
// files, derived from one set of folders so tests can point them all at a temporary home. One
// Claude Code account keeps its files in one config folder: ~/.claude, or the folder a
// CLAUDE_CONFIG_DIR names.
class ClaudePaths
{
public:
    // `configDir` is the account's config folder, absolute; empty means ~/.claude.
    explicit ClaudePaths(
        const XdgDirs &dirs = XdgDirs::fromEnvironment(), const QString &configDir = {});

    const XdgDirs &dirs() const { return m_dirs; }
    const QString &home() const { return m_dirs.home; }
    // The same home with the account whose config folder is `configDir`.
    ClaudePaths forConfigDir(const QString &configDir) const
    {
        return ClaudePaths(m_dirs, configDir);
    }
    // Whether this is ~/.claude, the account Claude Code uses without CLAUDE_CONFIG_DIR.
    bool isDefaultAccount() const { return m_configDir.isEmpty(); }

    // The account's config folder: ~/.claude, or the folder CLAUDE_CONFIG_DIR names.
    QString claudeDir() const;
    // ~/.claude/settings.json, where the status hooks go.
    QString settingsFile() const;
    // The copy of the settings file made before every rewrite.
    QString settingsBackup() const;
    // ~/.claude/sessions: one JSON record per running CLI process.
    QString sessionsDir() const;
    // The Claude desktop app's session records, $XDG_CONFIG_HOME/Claude/claude-code-sessions.
    QString desktopRecordsDir() const;
    // ~/.claude/.credentials.json: the Claude Code sign-in.
    QString credentialsFile() const;
    // Where the claude executable may be, in the order to try, each path once: every absolute
    // folder of `searchPath` (PATH's form), then where Claude Code's installers, npm and
    // Homebrew put it, then nvm's node versions, the newest first. Only lists; checks nothing.
    QStringList cliCandidates(const QString &searchPath = qEnvironmentVariable("PATH")) const;
    // The working folder of the sign-in keeper's CLI runs; sessions there are never listed.
    QString signInWorkDir() const;

private:
    XdgDirs m_dirs;
    QString m_configDir;
};
