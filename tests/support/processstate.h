#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace ProcessState {

// Whether the process still runs. A zombie does not: it has ended and waits to be reaped, which
// on some machines (a container whose first process reaps nothing) never happens.
bool isRunning(qint64 pid);

// Runs `program` to its end within `timeoutMs`, in `env` (this process's when empty); its
// standard output when it exited with status 0, nothing otherwise.
std::optional<QByteArray> runToEnd(const QString &program, const QStringList &args,
    int timeoutMs = 10000, const QProcessEnvironment &env = {});

} // namespace ProcessState

// A process that stands in for a running claude, which a session record names by its PID; ended
// by that PID when this goes.
class Sleeper
{
public:
    Sleeper();
    ~Sleeper();
    Sleeper(const Sleeper &) = delete;
    Sleeper &operator=(const Sleeper &) = delete;

    bool isRunning() const { return m_process.state() == QProcess::Running; }
    qint64 processId() const { return m_process.processId(); }

private:
    QProcess m_process;
};
