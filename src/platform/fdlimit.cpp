/*
 * Lifts the soft RLIMIT_NOFILE to the hard one and reports the soft limit then in force.
 */
#include "platform/fdlimit.h"

#include <sys/resource.h>

namespace FdLimit {

std::uint64_t raiseToHardLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        // Kept so that a refused change reports the limit still in force.
        const rlim_t previous = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            limit.rlim_cur = previous;
    }
    return limit.rlim_cur;
}

} // namespace FdLimit
