/*
 * Works out the base folders by filling in the defaults under the home first, then letting each
 * environment variable that holds an absolute path replace its own default.
 */
#include "platform/xdgdirs.h"

#include <QDir>

namespace {

// The XDG base-directory rules ignore relative paths.
QString absoluteOr(const QByteArray &value, const QString &fallback)
{
    const QString path = QString::fromLocal8Bit(value);
    // An unset variable gives an empty path, which is not absolute, so the fallback stands.
    return QDir::isAbsolutePath(path) ? QDir::cleanPath(path) : fallback;
}

} // namespace

XdgDirs XdgDirs::fromEnvironment()
{
    XdgDirs dirs = underHome(QDir::homePath());
    dirs.configHome = absoluteOr(qgetenv("XDG_CONFIG_HOME"), dirs.configHome);
    dirs.dataHome = absoluteOr(qgetenv("XDG_DATA_HOME"), dirs.dataHome);
    dirs.stateHome = absoluteOr(qgetenv("XDG_STATE_HOME"), dirs.stateHome);
    return dirs;
}

XdgDirs XdgDirs::underHome(const QString &home)
{
    const QString clean = QDir::cleanPath(home);
    return {clean, clean + QStringLiteral("/.config"), clean + QStringLiteral("/.local/share"),
        clean + QStringLiteral("/.local/state")};
}
