#pragma once

#include "accounts/claudefolder.h"
#include "platform/fileidentity.h"
#include "platform/ownfolder.h"
#include "platform/processtree.h"
#include "platform/xdgdirs.h"

#include <QHash>
#include <QLatin1String>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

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
    // At most this many processes not seen before are looked at in one refresh; the rest wait
    // for the next one.
    static constexpr qsizetype maxExaminedPerRefresh = 1024;
    // The preference keys: the folders seen or added (~/.claude never among them), in order,
    // and the folders the user removed.
    static constexpr QLatin1String rememberedKey {"claudeFolders"};
    static constexpr QLatin1String removedKey {"claudeFoldersRemoved"};

    // `preferences` keeps the remembered and removed folders (it outlives this object);
    // `procRoot` is /proc but in tests.
    ClaudeFolders(const XdgDirs &dirs, Preferences *preferences,
        QString procRoot = QStringLiteral("/proc"), QObject *parent = nullptr);

    // The list for a one-shot command without a running app: the remembered folders and those
    // of the claude processes running now (a ClaudeFolders refreshed until it has looked at
    // every process).
    static QList<ClaudeFolder> known(const XdgDirs &dirs, Preferences *preferences,
        const QString &procRoot = QStringLiteral("/proc"));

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

private:
    // A .claude.json that may name an account's e-mail, as it was when last read.
    struct EmailFile
    {
        QString path;
        std::optional<FileIdentity> identity;
        std::optional<QString> email;
    };

    struct Account
    {
        QString path;
        bool isDefault = false;
        // The first that names an e-mail tells it.
        QList<EmailFile> emailFiles;
    };

    struct SeenProcess
    {
        FileIdentity folder;
        quint64 startTime = 0;
        // It ran claude when looked at, so its environment was read (or not ours to read). A
        // young process that did not is looked at again: it may be about to exec claude, or be
        // node that renames itself to claude once its code has loaded.
        bool settled = false;
        // Its CLAUDE_CONFIG_DIR while that folder does not exist yet: claude makes it as it
        // starts, so it is looked for again while the process runs.
        QString waitingFor;
    };

    void loadRemembered();
    SeenProcess examine(const ProcessTree::Listed &listed, const ProcessTree::Stat &stat);
    bool isClaude(qint32 pid, const QString &name) const;
    // Takes `value` from process `pid` as an account if it can be one; false when it is a
    // missing folder to look for again.
    bool takeFromProcess(const QString &value, qint32 pid);
    bool isDefaultFolder(const QString &path, const QString &canonical) const;
    qsizetype indexOf(const QString &canonical) const;
    void append(const QString &canonical);
    void passOver(const QString &value, const QString &why, const QString &source);
    void passOver(const QString &value, OwnFolder::Problem problem, const QString &source);
    void save();
    // Reads the e-mails that changed and makes the labels; true when the list changed.
    bool updateFolders();
    QString sentence(OwnFolder::Problem problem, const QString &path) const;

    XdgDirs m_dirs;
    Preferences *m_preferences = nullptr;
    QString m_procRoot;
    // ~/.claude first.
    QList<Account> m_accounts;
    QStringList m_removed;
    QList<ClaudeFolder> m_folders;
    QHash<qint32, SeenProcess> m_processes;
    // Some processes were left for the next refresh.
    bool m_behind = false;
    bool m_unsaved = false;
    // What was said already: a cause and a folder each.
    QSet<QString> m_said;
    QString m_saveFailure;
};
