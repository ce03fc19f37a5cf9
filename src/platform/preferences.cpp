/*
 * Answers lookups from a map filled by one read of an INI file at construction. A change enters
 * that map and a set of unsaved keys, then is laid over a fresh read of the file; the result
 * replaces the map and is written out. So what another program wrote shows in lookups only after
 * the next set.
 */
#include "platform/preferences.h"

#include "platform/inifile.h"
#include "platform/safefile.h"

#include <QFileInfo>

Preferences::Preferences(const QString &filePath)
    : m_path(filePath)
    , m_values(IniFile::read(filePath).value_or(QVariantMap()))
{
}

QString Preferences::standardPath(const QString &configHome)
{
    return filePath(configHome, QStringLiteral("tolvane"));
}

QString Preferences::filePath(const QString &configHome, const QString &name)
{
    return configHome + QLatin1Char('/') + name + QLatin1Char('/') + name + QStringLiteral(".conf");
}

std::unique_ptr<Preferences> Preferences::openExisting(const QString &filePath)
{
    const QFileInfo info(filePath);
    // The constructor turns a file that cannot be read into an empty map, so the read is tried
    // here first to tell the two apart.
    if (!info.isFile() || !info.isReadable() || !IniFile::read(filePath))
        return nullptr;
    return std::make_unique<Preferences>(filePath);
}

std::optional<QString> Preferences::string(const QString &key) const
{
    const QVariant value = m_values.value(key);
    // The stored type must match exactly: a number or byte array gives none, not its text, as does
    // a missing key.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<QVariant> Preferences::object(const QString &key) const
{
    const QVariant value = m_values.value(key);
    if (!value.isValid())
        return std::nullopt;
    return value;
}

std::optional<QByteArray> Preferences::bytes(const QString &key) const
{
    const QVariant value = m_values.value(key);
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return value.toByteArray();
}

std::optional<QString> Preferences::set(const QString &key, const QVariant &value)
{
    m_values.insert(key, value);
    m_unsaved.insert(key);
    // What is on disk wins for every key this process has not changed: another program (a
    // command-line run of Tolvane) may have written one meanwhile.
    QVariantMap merged = IniFile::read(m_path).value_or(m_values);
    for (const QString &changed : std::as_const(m_unsaved))
        merged.insert(changed, m_values.value(changed));
    m_values = merged;

    // It holds the pairing code: this user's alone, whatever the umask.
    std::optional<QString> failure = SafeFile::makePrivateFolder(QFileInfo(m_path).absolutePath());
    if (!failure)
        failure = SafeFile::write(m_path, IniFile::encode(merged), 0600u);
    // On failure the keys stay unsaved, so the next set writes them too: if a failed, setting b
    // writes both.
    if (!failure)
        m_unsaved.clear();
    return failure;
}

bool Preferences::isStored(const QString &key, const QVariant &value) const
{
    // Reads the disk, since after a failed write the map holds a value the file lacks.
    const std::optional<QVariantMap> stored = IniFile::read(m_path);
    return stored && stored->value(key) == value;
}
