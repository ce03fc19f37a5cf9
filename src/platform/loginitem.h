#pragma once

#include <QString>

#include <optional>

// Starting Tolvane when the user logs in, through an XDG autostart entry
// (configHome/autostart/tolvane.desktop) that runs this executable.
class LoginItem
{
public:
    LoginItem(const QString &configHome, const QString &executablePath);

    // Writes the entry. On failure returns a sentence naming the file and the reason.
    std::optional<QString> registerItem() const;
    // Removes the entry; an entry that is already gone is success.
    std::optional<QString> unregisterItem() const;
    // True when the entry exists, runs this executable and is not hidden.
    bool isEnabled() const;

    QString entryPath() const { return m_entryPath; }

private:
    QString execValue() const;

    QString m_entryPath;
    QString m_executablePath;
};
