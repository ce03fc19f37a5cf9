#pragma once

#include "accounts/claudefolder.h"
#include "claude/claudepaths.h"
#include "claude/settingsmarker.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// The status hooks in the settings file of every Claude Code account: whether each holds them,
// and installing, removing or re-pointing them in all at once, each file with the same care.
class AccountHooks
{
public:
    // One account's settings file and whether its hooks are in.
    struct State
    {
        ClaudeFolder folder;
        QString settingsFile;
        bool installed = false;

        bool operator==(const State &) const = default;
    };

    explicit AccountHooks(const ClaudePaths &paths);
    ~AccountHooks();

    // The accounts whose settings files are looked after; what was read of the ones still
    // named is kept.
    void setFolders(const QList<ClaudeFolder> &folders);
    // Looks at every settings file again (a stat each while nothing changed).
    QList<State> states();
    // Whether every account's file holds the hooks.
    bool allInstalled();

    // Installs the hooks posting to `port` into every account's file, or takes them out of
    // every one. Each file is changed or left as it was on its own; the sentences of the ones
    // that failed come back together, none when all succeeded.
    std::optional<QString> install(quint16 port);
    std::optional<QString> uninstall();
    // Points the hooks already installed at `port`, where they post elsewhere.
    std::optional<QString> follow(quint16 port);

private:
    struct Account
    {
        ClaudeFolder folder;
        ClaudePaths paths;
        std::unique_ptr<SettingsMarker> marker;
    };

    std::optional<QString> forEach(
        const std::function<std::optional<QString>(const ClaudePaths &)> &change);

    ClaudePaths m_paths;
    std::vector<Account> m_accounts;
};
