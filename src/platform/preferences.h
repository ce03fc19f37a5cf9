#pragma once

#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

// One preferences file: an INI file of key-value pairs under $XDG_CONFIG_HOME, in the format
// QSettings reads. The values live in memory; each change is written through at once, so
// nothing waits for a clean exit, and a change that cannot be written still holds for the run.
// It holds the pairing code, so the file is written 0600 and its folder made 0700.
class Preferences
{
public:
    // The file at `filePath`, read now; it is created on the first write.
    explicit Preferences(const QString &filePath);

    // Tolvane's own file: configHome/tolvane/tolvane.conf.
    static QString standardPath(const QString &configHome);
    // The file an earlier release used: configHome/<name>/<name>.conf.
    static QString filePath(const QString &configHome, const QString &name);
    // The file at `filePath` if it exists and can be read; none otherwise.
    static std::unique_ptr<Preferences> openExisting(const QString &filePath);

    const QString &path() const { return m_path; }
    std::optional<QString> string(const QString &key) const;
    std::optional<QVariant> object(const QString &key) const;
    std::optional<QByteArray> bytes(const QString &key) const;
    // Sets the value and writes the file, keeping what another program wrote there meanwhile.
    // Returns why the file could not be written ("read-only file system"); the value then holds
    // in memory only.
    std::optional<QString> set(const QString &key, const QVariant &value);
    // Whether the file on disk holds `value` under `key` now.
    bool isStored(const QString &key, const QVariant &value) const;

private:
    QString m_path;
    QVariantMap m_values;
    // Keys set in this run that the file does not hold yet.
    QSet<QString> m_unsaved;
};
