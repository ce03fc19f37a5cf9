#include "platform/childprocess.h"

#include "platform/logcategories.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

// How often a wait wakes up to look at the abort flag and the time limit.
constexpr qint64 pollMs = 100;
// How long to wait for a child after SIGKILL; only one stuck inside the kernel takes longer.
constexpr int killWaitMs = 2000;
// The grace when the owner is quitting: long enough to let a CLI finish writing its files,
// short enough that quitting the app does not seem to hang.
constexpr double quitGrace = 1.0;

qint64 toMs(double seconds)
{
    if (!(seconds > 0))
        return 0;
    // A year is as good as forever here and keeps the conversion defined.
    return qint64(std::ceil(std::min(seconds, 365.0 * 86400.0) * 1000.0));
}

int sliceOf(const QDeadlineTimer &deadline)
{
    return int(std::clamp<qint64>(deadline.remainingTime(), 0, pollMs));
}

bool aborted(const ChildProcess::Command &command)
{
    return command.abort && command.abort->load();
}

// Whether /proc/<name>/stat names a process of `group` that has not ended. Fields after the
// parenthesised command name: state, parent, group.
bool isLiveMember(const char *name, pid_t group)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/stat", name);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[512];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (got <= 0)
        return false;
    const QByteArray stat(buffer, qsizetype(got));
    const qsizetype nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0)
        return false;
    const QList<QByteArray> fields = stat.mid(nameEnd + 2).split(' ');
    if (fields.size() < 3 || fields.at(2).toLongLong() != group)
        return false;
    return fields.at(0) != "Z" && fields.at(0) != "X";
}

// Whether anything of the group is still running. The child is the leader of its own group,
// whose id is its pid. Zombies do not count: they only wait to be reaped, and an init that
// reaps nothing (as in some containers) would otherwise make every run wait out the grace.
bool groupIsRunning(pid_t group)
{
    if (group <= 0 || ::kill(-group, 0) != 0)
        return false;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return true;
    bool live = false;
    while (const dirent *entry = ::readdir(proc)) {
        if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9'
            && isLiveMember(entry->d_name, group)) {
            live = true;
            break;
        }
    }
    ::closedir(proc);
    return live;
}

// The first maxOutputBytes of standard output. Everything is read off the pipe, kept or not,
// so a child that writes more is never blocked on a full pipe.
class Output
{
public:
    explicit Output(QProcess &process)
        : m_process(process)
    {
    }

    void take()
    {
        const QByteArray chunk = m_process.readAllStandardOutput();
        const qint64 room = ChildProcess::maxOutputBytes - m_bytes.size();
        if (room > 0)
            m_bytes.append(chunk.left(room));
    }

    // Waits up to `ms` for output or the child's end, then takes what came. Waiting for output
    // rather than the end keeps at most one pipe's worth in QProcess's buffer.
    void waitBriefly(int ms)
    {
        m_process.waitForReadyRead(ms);
        take();
    }

    const QByteArray &bytes() const { return m_bytes; }

private:
    QProcess &m_process;
    QByteArray m_bytes;
};

// SIGTERM to the whole group, then SIGKILL to whatever of it is still there after `grace`.
void endGroup(QProcess &process, Output &output, pid_t group, double grace)
{
    if (group <= 0)
        return;
    ::kill(-group, SIGTERM);
    const QDeadlineTimer deadline(toMs(grace));
    while (!deadline.hasExpired()) {
        if (process.state() != QProcess::NotRunning)
            output.waitBriefly(sliceOf(deadline));
        else if (!groupIsRunning(group))
            return;
        else
            QThread::msleep(ulong(sliceOf(deadline)));
    }
    qCInfo(lcAccount) << "Process group" << group << "outlived SIGTERM by" << grace
                      << "s; sending SIGKILL";
    ::kill(-group, SIGKILL);
    if (process.state() != QProcess::NotRunning)
        process.waitForFinished(killWaitMs);
}

} // namespace

namespace ChildProcess {

std::optional<QByteArray> run(const Command &command)
{
    if (aborted(command))
        return std::nullopt;

    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    process.setWorkingDirectory(command.workingDirectory);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), QString::fromLatin1(fixedPath));
    for (const auto &[name, value] : command.environment) {
        if (value)
            environment.insert(name, *value);
        else
            environment.remove(name);
    }
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Its own group, so the limit also reaches whatever the child starts in turn.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    Output output(process);

    QElapsedTimer elapsed;
    elapsed.start();
    const QDeadlineTimer deadline(toMs(command.timeout));
    process.start();
    if (!process.waitForStarted(int(std::min<qint64>(deadline.remainingTime(), INT_MAX)))) {
        qCWarning(lcAccount) << "Could not start" << command.program << ':'
                             << process.errorString();
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(killWaitMs);
        }
        return std::nullopt;
    }
    const pid_t group = pid_t(process.processId());
    qCDebug(lcAccount) << "Started" << command.program << "with" << command.arguments.size()
                       << "arguments, pid" << group;

    bool ended = false;
    while (process.state() != QProcess::NotRunning) {
        if (aborted(command)) {
            qCDebug(lcAccount) << "Ending" << command.program << "because its owner is quitting";
            ended = true;
        } else if (deadline.hasExpired()) {
            qCInfo(lcAccount) << command.program << "still running after" << command.timeout
                              << "s; ending it";
            ended = true;
        }
        if (ended) {
            endGroup(process, output, group,
                aborted(command) ? std::min(command.killGrace, quitGrace) : command.killGrace);
            break;
        }
        output.waitBriefly(sliceOf(deadline));
    }
    output.take();

    // Children the program left behind may keep its output open; their group is ended rather
    // than waited for. Signalling the group after its leader was reaped is safe: the kernel
    // does not hand out a pid while a process group with that id still exists.
    if (!ended && groupIsRunning(group)) {
        qCDebug(lcAccount) << command.program << "exited but left processes in its group";
        endGroup(process, output, group, command.killGrace);
    }

    const bool crashed
        = process.state() != QProcess::NotRunning || process.exitStatus() != QProcess::NormalExit;
    qCDebug(lcAccount) << command.program << "ended after" << elapsed.elapsed() << "ms,"
                       << (crashed ? "by signal" : "exit code") << process.exitCode();
    if (ended || crashed || process.exitCode() != 0)
        return std::nullopt;
    return output.bytes();
}

} // namespace ChildProcess
