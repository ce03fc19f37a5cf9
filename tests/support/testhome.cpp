#include "testhome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TestHome::TestHome() = default;

StoreEnvironment TestHome::environment(const Clock &clock) const
{
    StoreEnvironment env;
    env.dirs = dirs();
    if (clock)
        env.clock = clock;
    env.port = 0;
    env.hostName = QStringLiteral("Test Host");
    env.executablePath = QStringLiteral("/usr/bin/tolvane-test");
    return env;
}

bool TestHome::write(const QString &relativePath, const QByteArray &bytes) const
{
    const QString path = m_dir.filePath(relativePath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

QByteArray TestHome::read(const QString &relativePath) const
{
    QFile file(m_dir.filePath(relativePath));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}
