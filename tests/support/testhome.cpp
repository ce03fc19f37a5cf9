#include "testhome.h"

#include "usage/accountservices.h"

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
    // No processes: the accounts of claude processes of whoever runs the tests stay out.
    env.procRoot = m_dir.filePath(QStringLiteral("no-processes"));
    // No account: a test never reaches the network or runs a claude it finds on the machine.
    env.makeAccount = [](const ClaudePaths &, const QString &, const Clock &) {
        return std::unique_ptr<AccountServices>();
    };
    return env;
}

StoreEnvironment TestHome::environment(const MockClock &clock) const
{
    // Both functions share the mock's state, so a later advance() reaches a store already made.
    StoreEnvironment env = environment(clock.clock());
    env.steadyClock = clock.steady();
    return env;
}

bool TestHome::write(const QString &relativePath, const QByteArray &bytes) const
{
    const QString path = m_dir.filePath(relativePath);
    // A failure here shows when the file can't be opened.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

QByteArray TestHome::read(const QString &relativePath) const
{
    QFile file(m_dir.filePath(relativePath));
    // A missing file reads like an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}
