#include "claude/claudepaths.h"

ClaudePaths::ClaudePaths(const XdgDirs &dirs, const QString &configDir)
    : m_dirs(dirs)
    , m_configDir(configDir == dirs.home + QStringLiteral("/.claude") ? QString() : configDir)
{
}

QString ClaudePaths::claudeDir() const
{
    return m_configDir.isEmpty() ? m_dirs.home + QStringLiteral("/.claude") : m_configDir;
}

QString ClaudePaths::settingsFile() const
{
    return claudeDir() + QStringLiteral("/settings.json");
}

QString ClaudePaths::settingsBackup() const
{
    // Named as an earlier release named it, so an upgrade keeps refreshing the same file.
    return claudeDir() + QStringLiteral("/settings.json.sablewick-backup");
}

QString ClaudePaths::sessionsDir() const
{
    return claudeDir() + QStringLiteral("/sessions");
}

QString ClaudePaths::desktopRecordsDir() const
{
    return m_dirs.configHome + QStringLiteral("/Claude/claude-code-sessions");
}

QString ClaudePaths::credentialsFile() const
{
    return claudeDir() + QStringLiteral("/.credentials.json");
}

QStringList ClaudePaths::cliCandidates() const
{
    // Claude Code's own installers first (the old local install, then the native one), then
    // npm's global folder as a user sets it up, Homebrew on Linux, and npm's default global
    // prefix, which Debian's npm uses.
    return {m_dirs.home + QStringLiteral("/.claude/local/claude"),
        m_dirs.home + QStringLiteral("/.local/bin/claude"),
        m_dirs.home + QStringLiteral("/.npm-global/bin/claude"),
        QStringLiteral("/home/linuxbrew/.linuxbrew/bin/claude"),
        QStringLiteral("/usr/local/bin/claude")};
}

QString ClaudePaths::signInWorkDir() const
{
    return m_dirs.dataHome + QStringLiteral("/tolvane/sign-in");
}
