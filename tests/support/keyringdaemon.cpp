#include "keyringdaemon.h"

#include "privatebus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <signal.h>

namespace {
const QString kSecretService = QStringLiteral("org.freedesktop.secrets");
}

KeyringDaemon::KeyringDaemon(const PrivateBus &bus, const QString &home)
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (daemon.isEmpty()) {
        m_error = QStringLiteral("gnome-keyring-daemon is not installed");
        return;
    }
    // Everything the daemon keeps and every socket it makes stays under `home`.
    const QString runtime = home + QStringLiteral("/keyring-runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    // No display: the daemon must never try to show a prompt.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    // --unlock reads the new login keyring's password from stdin, up to its end.
    m_process.start(daemon,
        {QStringLiteral("--foreground"), QStringLiteral("--components=secrets"),
            QStringLiteral("--unlock")});
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("gnome-keyring-daemon did not start: ") + m_process.errorString();
        return;
    }
    m_process.write("test\n");
    // Without an event loop nothing is written unless waited for.
    m_process.waitForBytesWritten(5000);
    m_process.closeWriteChannel();

    // Ready once it owns the Secret Service's name on this bus (and not some other daemon the
    // bus started on demand).
    QDBusConnection watcher = bus.connect(QStringLiteral("keyring-daemon-watch"));
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (m_process.state() == QProcess::NotRunning) {
            m_error = QStringLiteral("gnome-keyring-daemon ended at once (exit code %1)")
                          .arg(m_process.exitCode());
            break;
        }
        const auto owner = watcher.interface()->servicePid(kSecretService);
        if (owner.isValid() && qint64(owner.value()) == m_process.processId())
            break;
        QThread::msleep(50);
    }
    if (m_error.isEmpty() && deadline.hasExpired())
        m_error
            = QStringLiteral("gnome-keyring-daemon did not take %1 on the bus").arg(kSecretService);
    QDBusConnection::disconnectFromBus(QStringLiteral("keyring-daemon-watch"));
}

KeyringDaemon::~KeyringDaemon()
{
    const qint64 pid = m_process.processId();
    if (pid <= 0)
        return;
    // A stopped process would not act on SIGTERM until continued.
    ::kill(pid_t(pid), SIGCONT);
    ::kill(pid_t(pid), SIGTERM);
    if (!m_process.waitForFinished(5000)) {
        ::kill(pid_t(pid), SIGKILL);
        m_process.waitForFinished(5000);
    }
}

void KeyringDaemon::pause()
{
    if (const qint64 pid = m_process.processId(); pid > 0)
        ::kill(pid_t(pid), SIGSTOP);
}

void KeyringDaemon::resume()
{
    if (const qint64 pid = m_process.processId(); pid > 0)
        ::kill(pid_t(pid), SIGCONT);
}
