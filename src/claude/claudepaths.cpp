#include "claude/claudepaths.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <array>
#include <optional>

namespace {

// nvm keeps a folder per node version; a home with more than this many is not listed further,
// and only the newest of those are tried.
constexpr qsizetype kMaxNodeFoldersRead = 256;
constexpr qsizetype kMaxNodeVersions = 32;

using NodeVersion = std::array<qint64, 3>;

// "v20.10.0" → {20, 10, 0}; nothing for a folder not named after a version.
std::optional<NodeVersion> nodeVersion(const QString &folder)
{
    static const QRegularExpression pattern(
        QStringLiteral("^v([0-9]{1,9})\\.([0-9]{1,9})\\.([0-9]{1,9})"));
    const QRegularExpressionMatch match = pattern.match(folder);
    if (!match.hasMatch())
        return std::nullopt;
    return NodeVersion {match.captured(1).toLongLong(), match.captured(2).toLongLong(),
        match.captured(3).toLongLong()};
}

// The folders of nvm's node versions, the newest first (by number: v20.10.0 before v20.9.1),
// then any other folder there.
QStringList nodeVersionFolders(const QString &versionsDir)
{
    QStringList folders;
    QDirIterator it(versionsDir, QDir::Dirs | QDir::NoDotAndDotDot);
    while (folders.size() < kMaxNodeFoldersRead && it.hasNext()) {
        it.next();
        folders.append(it.fileName());
    }
    std::sort(folders.begin(), folders.end(), [](const QString &a, const QString &b) {
        const std::optional<NodeVersion> va = nodeVersion(a);
        const std::optional<NodeVersion> vb = nodeVersion(b);
        if (va.has_value() != vb.has_value())
            return va.has_value();
        if (va && *va != *vb)
            return *va > *vb;
        return a > b;
    });
    if (folders.size() > kMaxNodeVersions)
        folders.resize(kMaxNodeVersions);
    return folders;
}

} // namespace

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

QStringList ClaudePaths::cliCandidates(const QString &searchPath) const
{
    QStringList candidates;
    QSet<QString> seen;
    const auto add = [&candidates, &seen](const QString &path) {
        const QString clean = QDir::cleanPath(path);
        if (!seen.contains(clean)) {
            seen.insert(clean);
            candidates.append(clean);
        }
    };
    // PATH first, as a shell would find it: nvm, an npm prefix or a folder of the user's own.
    // An empty or relative entry would name a folder that depends on where Tolvane was started.
    const QStringList folders = searchPath.split(u':', Qt::SkipEmptyParts);
    for (const QString &folder : folders) {
        if (QDir::isAbsolutePath(folder))
            add(folder + QStringLiteral("/claude"));
    }
    // Claude Code's own installers (the old local install, then the native one), then npm's
    // global folder as a user sets it up, Homebrew on Linux, and npm's default global prefix,
    // which Debian's npm uses.
    add(m_dirs.home + QStringLiteral("/.claude/local/claude"));
    add(m_dirs.home + QStringLiteral("/.local/bin/claude"));
    add(m_dirs.home + QStringLiteral("/.npm-global/bin/claude"));
    add(QStringLiteral("/home/linuxbrew/.linuxbrew/bin/claude"));
    add(QStringLiteral("/usr/local/bin/claude"));
    // nvm puts npm's global programs beside each node version, on PATH only in a shell that
    // has loaded nvm; the newest version is the one most likely used lately.
    const QString nvm = m_dirs.home + QStringLiteral("/.nvm/versions/node");
    const QStringList versions = nodeVersionFolders(nvm);
    for (const QString &version : versions)
        add(nvm + QLatin1Char('/') + version + QStringLiteral("/bin/claude"));
    return candidates;
}

QString ClaudePaths::signInWorkDir() const
{
    return m_dirs.dataHome + QStringLiteral("/tolvane/sign-in");
}
