#include "privatebus.h"

#include "processstate.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <signal.h>

PrivateBus::PrivateBus()
{
    start();
}

PrivateBus::PrivateBus(const QString &socketPath)
    : m_socketPath(socketPath)
{
    start();
}

PrivateBus::~PrivateBus()
{
    if (m_pid > 0)
        ::kill(pid_t(m_pid), SIGTERM);
}

bool PrivateBus::start()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon is not installed");
        return false;
    }
    // A session bus that activates nothing: the services of the machine (a notification
    // server installed beside Tolvane) must not start behind a test that says none runs.
    const QString config = m_configDir.filePath(QStringLiteral("session.conf"));
    QFile file(config);
    if (!m_configDir.isValid() || !file.open(QIODevice::WriteOnly)
        || file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                      "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
                      "busconfig.dtd\">\n<busconfig><type>session</type><keep_umask/>"
                      "<listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                      "<policy context=\"default\"><allow send_destination=\"*\" "
                      "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                      "</policy></busconfig>\n")
            < 0) {
        m_error = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    file.close();
    QStringList args {QStringLiteral("--config-file=") + config, QStringLiteral("--fork"),
        QStringLiteral("--print-address=1"), QStringLiteral("--print-pid=1")};
    if (!m_socketPath.isEmpty()) {
        // A socket left by a daemon that was killed would keep the new one from listening.
        QFile::remove(m_socketPath);
        args.append(QStringLiteral("--address=unix:path=") + m_socketPath);
    }
    QProcess start;
    start.start(daemon, args);
    if (!start.waitForFinished(10000) || start.exitCode() != 0) {
        m_error = QStringLiteral("dbus-daemon did not start: ")
            + QString::fromLocal8Bit(start.readAllStandardError());
        return false;
    }
    const QList<QByteArray> lines = start.readAllStandardOutput().trimmed().split('\n');
    bool ok = false;
    const qint64 pid = lines.size() == 2 ? lines.at(1).trimmed().toLongLong(&ok) : 0;
    if (!ok || pid <= 0) {
        m_error = QStringLiteral("unexpected dbus-daemon output");
        return false;
    }
    // A fixed address is given as a desktop session gives its bus, without the daemon's guid:
    // a client checks a guid against the daemon it reaches, and a restarted one has another.
    m_address = m_socketPath.isEmpty() ? QString::fromUtf8(lines.at(0).trimmed())
                                       : QStringLiteral("unix:path=") + m_socketPath;
    m_pid = pid;
    return true;
}

void PrivateBus::stop()
{
    if (m_pid <= 0)
        return;
    ::kill(pid_t(m_pid), SIGKILL);
    const QDeadlineTimer deadline(5000);
    while (ProcessState::isRunning(m_pid) && !deadline.hasExpired())
        QThread::msleep(20);
    m_pid = 0;
}

QDBusConnection PrivateBus::connect(const QString &name) const
{
    return QDBusConnection::connectToBus(m_address, name);
}
