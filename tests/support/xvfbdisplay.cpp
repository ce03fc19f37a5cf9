/*
 * Starts a virtual X server, learns its display number and runs programs on it. The constructor
 * sets m_name on success and m_error otherwise, and environment() passes the name on as DISPLAY.
 * run() waits for a tool and returns its output, while startClient() leaves the program running
 * and lists it in m_clients. The destructor ends those clients before the server, so they don't
 * lose their display first.
 */
#include "xvfbdisplay.h"

#include "processstate.h"

#include <QDeadlineTimer>
#include <QStandardPaths>

XvfbDisplay::XvfbDisplay()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        m_error = QStringLiteral("Xvfb is not installed");
        return;
    }
    // -displayfd picks a free display number and writes it to our pipe once it serves.
    // -noreset: a server that resets when its last client leaves (a probe such as xdotool)
    // refuses whoever connects meanwhile, such as the app under test.
    m_xvfb.start(xvfb,
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
            QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x800x24"),
            QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QByteArray out;
    const QDeadlineTimer deadline(10000);
    // Reads up to the line break, since a lone "1" could be the start of "12". The short waits let
    // the loop notice a server that has exited, or the deadline.
    while (
        !out.contains('\n') && !deadline.hasExpired() && m_xvfb.state() != QProcess::NotRunning) {
        m_xvfb.waitForReadyRead(100);
        out += m_xvfb.readAllStandardOutput();
    }
    bool ok = false;
    // "99" and a line break give 99 and the name ":99". With nothing read the conversion fails,
    // which covers both a timeout and an early exit.
    const int number = out.trimmed().toInt(&ok);
    if (!ok) {
        m_error = QStringLiteral("Xvfb did not start: ")
            + QString::fromLocal8Bit(m_xvfb.readAllStandardError());
        return;
    }
    m_name = QStringLiteral(":%1").arg(number);
}

XvfbDisplay::~XvfbDisplay()
{
    for (QProcess *client : std::as_const(m_clients)) {
        // Each client gets three seconds to end by itself before it is killed.
        client->terminate();
        if (!client->waitForFinished(3000)) {
            client->kill();
            client->waitForFinished();
        }
        delete client;
    }
    if (m_xvfb.state() != QProcess::NotRunning) {
        m_xvfb.terminate();
        if (!m_xvfb.waitForFinished(5000)) {
            m_xvfb.kill();
            m_xvfb.waitForFinished();
        }
    }
}

QProcessEnvironment XvfbDisplay::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_name);
    // With this set, a toolkit that prefers Wayland would open its windows on the desktop instead.
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

std::optional<QString> XvfbDisplay::run(
    const QString &tool, const QStringList &args, int timeoutMs) const
{
    const QString path = QStandardPaths::findExecutable(tool);
    // The caller can't tell a missing tool or display from a tool that failed or ran out of time:
    // all give none.
    if (path.isEmpty() || !isValid())
        return std::nullopt;
    const std::optional<QByteArray> output
        = ProcessState::runToEnd(path, args, timeoutMs, environment());
    if (!output)
        return std::nullopt;
    return QString::fromLocal8Bit(*output);
}

bool XvfbDisplay::startClient(const QString &tool, const QStringList &args)
{
    const QString path = QStandardPaths::findExecutable(tool);
    if (path.isEmpty() || !isValid())
        return false;
    auto *process = new QProcess;
    process->setProcessEnvironment(environment());
    // Nobody reads a client's output, and through pipes it would pile up in this process.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(path, args);
    // Listed before the start is known to have worked, so the destructor also deletes one that
    // failed.
    m_clients.append(process);
    return process->waitForStarted(5000);
}
