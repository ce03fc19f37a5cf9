/*
 * Reads a process's state from /proc, runs programs under a time limit, and keeps a sleeping child
 * to serve as a live PID.
 */
#include "processstate.h"

#include <QFile>

#include <signal.h>

namespace ProcessState {

bool isRunning(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The program name in parentheses may itself hold ")", so the last one counts: in "12 (a) b) Z
    // 1" it is at 8 and the state at 10.
    const qsizetype nameEnd = line.lastIndexOf(')');
    return nameEnd >= 0 && line.size() > nameEnd + 2 && line.at(nameEnd + 2) != 'Z';
}

std::optional<QByteArray> runToEnd(
    const QString &program, const QStringList &args, int timeoutMs, const QProcessEnvironment &env)
{
    QProcess process;
    if (!env.isEmpty())
        process.setProcessEnvironment(env);
    process.start(program, args);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Reaps the killed child before its QProcess goes.
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

} // namespace ProcessState

Sleeper::Sleeper()
{
    m_process.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    m_process.waitForStarted();
}

Sleeper::~Sleeper()
{
    // Without a running child processId() is 0, and kill() with 0 would signal this process's
    // whole group.
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_process.processId()), SIGKILL);
    m_process.waitForFinished(2000);
}
