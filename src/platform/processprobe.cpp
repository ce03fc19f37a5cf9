#include "platform/processprobe.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cerrno>
#include <climits>
#include <signal.h>

namespace {

// Field 22 counted from the first; the fields after the command's name start at the third.
constexpr qsizetype kStartTimeAfterName = 22 - 3;

} // namespace

namespace ProcessProbe {

bool isAlive(qint64 pid)
{
    if (pid <= 0 || pid > INT_MAX)
        return false;
    if (::kill(pid_t(pid), 0) == 0)
        return true;
    return errno == EPERM;
}

std::optional<quint64> startTime(qint64 pid)
{
    if (pid <= 0 || pid > INT_MAX)
        return std::nullopt;
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // "PID (name) S ...": the name may hold spaces and parentheses, so the fields are counted
    // from its last closing parenthesis.
    const QByteArray line = file.read(4096);
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    const QList<QByteArray> fields = line.mid(nameEnd + 1).simplified().split(' ');
    if (fields.size() <= kStartTimeAfterName)
        return std::nullopt;
    bool ok = false;
    const quint64 ticks = fields.at(kStartTimeAfterName).toULongLong(&ok);
    return ok ? std::optional(ticks) : std::nullopt;
}

bool isAlive(qint64 pid, const std::optional<quint64> &expectedStart)
{
    if (!isAlive(pid))
        return false;
    if (!expectedStart)
        return true;
    // A /proc hidden from us (hidepid) leaves the signal's answer standing.
    const std::optional<quint64> actual = startTime(pid);
    return !actual || *actual == *expectedStart;
}

} // namespace ProcessProbe
