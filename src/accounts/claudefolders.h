#pragma once

#include "accounts/claudefolder.h"
#include "platform/xdgdirs.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class Preferences;

// The Claude Code accounts of this user: ~/.claude first, then every folder seen as
// CLAUDE_CONFIG_DIR in the environment of this user's running claude processes, and every
// folder the user added ("Claude accounts" in the panel). A folder once seen is remembered in
// the preferences; one the user removed is not taken again from a process until the user adds
// it. A folder that cannot be an account (relative, missing, a file, a loop of links, another
// user's) is passed over and said once.
class ClaudeFolders : public QObject
{
    Q_OBJECT
public:
    // The most accounts followed at once; the rest are passed over and said once.
    static constexpr qsizetype maxFolders = 50;

    // `preferences` keeps the remembered and removed folders (it outlives this object);
    // `procRoot` is /proc but in tests.
    ClaudeFolders(const XdgDirs &dirs, Preferences *preferences,
        QString procRoot = QStringLiteral("/proc"), QObject *parent = nullptr);

    // Looks at this user's running claude processes again; emits changed() and returns true
    // when the list changed. Cheap when no new process runs: each process is looked at once.
    bool refresh();
    // ~/.claude first, then the others in the order they were first seen or added.
    QList<ClaudeFolder> folders() const;

    // The user's "Add folder…": none on success, else why not, for the user.
    std::optional<QString> add(const QString &path);
    // The user's "Remove": none on success, else why not (~/.claude cannot be removed).
    std::optional<QString> remove(const QString &path);

Q_SIGNALS:
    void changed();
};
