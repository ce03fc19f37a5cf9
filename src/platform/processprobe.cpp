#include "platform/processprobe.h"

#include <cerrno>
#include <climits>
#include <signal.h>

namespace ProcessProbe {

bool isAlive(qint64 pid)
{
    if (pid <= 0 || pid > INT_MAX)
        return false;
    if (::kill(pid_t(pid), 0) == 0)
        return true;
    return errno == EPERM;
}

} // namespace ProcessProbe
