#include "platform/preferences.h"

#include <QFileInfo>
#include <QSettings>

Preferences::Preferences(const QString &filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
}

Preferences::~Preferences() = default;

QString Preferences::standardPath(const QString &configHome)
{
    return domainPath(configHome, QStringLiteral("tolvane"));
}

QString Preferences::domainPath(const QString &configHome, const QString &name)
{
    return configHome + QLatin1Char('/') + name + QLatin1Char('/') + name + QStringLiteral(".conf");
}

std::unique_ptr<Preferences> Preferences::openExisting(const QString &filePath)
{
    const QFileInfo info(filePath);
    if (!info.isFile() || !info.isReadable())
        return nullptr;
    auto prefs = std::make_unique<Preferences>(filePath);
    if (prefs->m_settings->status() != QSettings::NoError)
        return nullptr;
    return prefs;
}

std::optional<QString> Preferences::string(const QString &key) const
{
    const QVariant value = m_settings->value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<QVariant> Preferences::object(const QString &key) const
{
    const QVariant value = m_settings->value(key);
    if (!value.isValid())
        return std::nullopt;
    return value;
}

std::optional<QByteArray> Preferences::bytes(const QString &key) const
{
    const QVariant value = m_settings->value(key);
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return value.toByteArray();
}

void Preferences::set(const QString &key, const QVariant &value)
{
    m_settings->setValue(key, value);
    m_settings->sync();
}
