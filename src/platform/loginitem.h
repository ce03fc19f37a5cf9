#pragma once

#include <QString>

#include <optional>

// Starting Tolvane when the user logs in, through an XDG autostart entry
// (configHome/autostart/tolvane.desktop) that runs this executable.
//
// An installed copy (one that `tolvane` on the PATH finds) writes the bare name, so the entry
// survives package upgrades and reinstalls; any other copy writes its absolute path. TryExec
// makes the session skip an entry whose program has gone, rather than fail at every login.
class LoginItem
{
public:
    // searchPath is a PATH value; unset means this process's PATH.
    LoginItem(const QString &configHome, const QString &executablePath,
        const std::optional<QString> &searchPath = std::nullopt);

    // Writes the entry. On failure returns a sentence naming the file and the reason.
    std::optional<QString> registerItem() const;
    // Removes the entry; an entry that is already gone is success.
    std::optional<QString> unregisterItem() const;
    // True when the entry exists, runs this executable and is not hidden.
    bool isEnabled() const;
    // Points a visible entry that runs another copy at this one, when that copy is gone or
    // when this one is the installed copy (an entry left by a build-tree run, or by an earlier
    // install elsewhere). An installed copy's entry is never taken over by a build tree.
    // Returns whether the entry was rewritten; a failure to rewrite leaves it as it was.
    bool repair() const;
    // The Exec value this copy writes.
    QString execValue() const;

private:
    struct Entry
    {
        QString program; // Exec's first argument, unquoted
        bool hidden = false;
    };
    std::optional<Entry> readEntry() const;
    bool runsThis(const Entry &entry) const;
    // The canonical file a program name or path runs, or empty when there is none.
    QString resolve(const QString &program) const;
    bool isInstalledCopy() const;

    QString m_entryPath;
    QString m_executablePath;
    QString m_searchPath;
};
