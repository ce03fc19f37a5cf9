#include "processstate.h"

#include <QFile>
#include <QString>

namespace ProcessState {

bool isRunning(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype nameEnd = line.lastIndexOf(')');
    return nameEnd >= 0 && line.size() > nameEnd + 2 && line.at(nameEnd + 2) != 'Z';
}

} // namespace ProcessState
