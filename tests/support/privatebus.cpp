#include "privatebus.h"

#include <QProcess>
#include <QStandardPaths>

#include <signal.h>

PrivateBus::PrivateBus()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon is not installed");
        return;
    }
    QProcess start;
    start.start(daemon,
        {QStringLiteral("--session"), QStringLiteral("--fork"), QStringLiteral("--print-address=1"),
            QStringLiteral("--print-pid=1")});
    if (!start.waitForFinished(10000) || start.exitCode() != 0) {
        m_error = QStringLiteral("dbus-daemon did not start: ")
            + QString::fromLocal8Bit(start.readAllStandardError());
        return;
    }
    const QList<QByteArray> lines = start.readAllStandardOutput().trimmed().split('\n');
    bool ok = false;
    const qint64 pid = lines.size() == 2 ? lines.at(1).trimmed().toLongLong(&ok) : 0;
    if (!ok || pid <= 0) {
        m_error = QStringLiteral("unexpected dbus-daemon output");
        return;
    }
    m_address = QString::fromUtf8(lines.at(0).trimmed());
    m_pid = pid;
}

PrivateBus::~PrivateBus()
{
    if (m_pid > 0)
        ::kill(pid_t(m_pid), SIGTERM);
}

QDBusConnection PrivateBus::connect(const QString &name) const
{
    return QDBusConnection::connectToBus(m_address, name);
}
