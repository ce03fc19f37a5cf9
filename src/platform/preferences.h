#pragma once

#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class QSettings;

// One preferences domain: an INI file of key-value pairs under $XDG_CONFIG_HOME.
class Preferences
{
public:
    // The domain stored at `filePath`; the file is created on the first write.
    explicit Preferences(const QString &filePath);
    ~Preferences();
    Preferences(const Preferences &) = delete;
    Preferences &operator=(const Preferences &) = delete;

    // Tolvane's own domain: configHome/tolvane/tolvane.conf.
    static QString standardPath(const QString &configHome);
    // The domain an earlier release used: configHome/<name>/<name>.conf.
    static QString domainPath(const QString &configHome, const QString &name);
    // The named domain if its file exists and can be read; none otherwise.
    static std::unique_ptr<Preferences> openExisting(const QString &filePath);

    std::optional<QString> string(const QString &key) const;
    std::optional<QVariant> object(const QString &key) const;
    std::optional<QByteArray> bytes(const QString &key) const;
    // Stores and writes through at once, so nothing waits for a clean exit.
    void set(const QString &key, const QVariant &value);

private:
    std::unique_ptr<QSettings> m_settings;
};
