#pragma once

#include "claude/claudecode.h"
#include "claude/claudepaths.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Adds Tolvane's status hooks to the Claude Code settings file and takes them out again,
// leaving every other setting and every hook of the user's own as it was. The file is never
// written when it could not be read and parsed, it is replaced atomically where it lives (through
// a symbolic link), and a copy of the previous content is kept beside it.
class HookInstaller
{
    Q_DECLARE_TR_FUNCTIONS(HookInstaller)

public:
    // A hook event Tolvane subscribes to, and the matcher its entry carries, if any.
    struct Event
    {
        QString name;
        std::optional<QString> matcher;
    };

    explicit HookInstaller(const ClaudePaths &paths, quint16 port = ClaudeCode::defaultPort);

    // The six status events, in the order their entries are written.
    static QList<Event> events();
    // The event whose http hook lets the user answer a permission prompt from elsewhere.
    static Event permissionEvent();

    // Puts Tolvane's entry last under each of the six status events and under
    // PermissionRequest, replacing an earlier one.
    // Returns a sentence for the user when it fails; the file is then unchanged.
    std::optional<QString> install() const;
    // Takes every hook of Tolvane's out of every event. Returns a sentence for the user when it
    // fails; the file is then unchanged. A file holding none of them is not rewritten.
    std::optional<QString> uninstall() const;
    // Whether the settings file parses and holds at least one hook of Tolvane's.
    bool hasOwnHooks() const;
    // Whether a hook of Tolvane's in the settings file runs another command (or posts to another
    // address) than this installer writes: one that posts to another port.
    bool postsElsewhere() const;

    // What install or uninstall makes of the settings file's content, without touching a file.
    struct Edit
    {
        // The content to write; none when the file is to stay as it is.
        std::optional<QByteArray> content;
        // A sentence for the user when the file cannot be changed; `content` is then none.
        std::optional<QString> error;
    };
    // The settings `content` with Tolvane's entries put last under each event. Empty
    // content counts as an empty object, as a file that does not exist does.
    Edit installedInto(const QByteArray &content) const;
    // The settings `content` without any hook of Tolvane's; no content when it holds none.
    Edit uninstalledFrom(const QByteArray &content) const;

private:
    // Where the settings file leads and what it holds.
    struct Source
    {
        // The settings file with symbolic links followed: the file that is read and replaced.
        QString target;
        // False when there is no file yet; install then creates it.
        bool exists = false;
        QByteArray content;
    };

    std::optional<QString> read(Source &source) const;
    // The commands of Tolvane's hooks in the settings file; none when it cannot be parsed.
    QStringList ownCommands() const;
    std::optional<QString> parse(const QByteArray &content, QJsonObject &settings) const;
    // `failure` starts the sentence that says why the operation failed: "Couldn't install the
    // hooks".
    std::optional<QString> write(
        const Source &source, const QByteArray &content, const QString &failure) const;
    std::optional<QString> apply(
        Edit (HookInstaller::*edit)(const QByteArray &) const, const QString &failure) const;
    // The entries of one event with Tolvane's hooks taken out.
    static QJsonArray stripped(const QJsonArray &entries);
    static bool isOwnHook(const QJsonValue &hook);
    QJsonObject entryFor(const Event &event) const;

    ClaudePaths m_paths;
    QString m_command;
    QString m_permissionUrl;
};
