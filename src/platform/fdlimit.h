#pragma once

#include <cstdint>

namespace FdLimit {

// Raises this process's soft limit on open files to its hard limit, so that a server holding
// many idle connections does not run out of descriptors early. Returns the soft limit in effect
// afterwards (unchanged when raising is refused), or 0 when it cannot be read.
std::uint64_t raiseToHardLimit();

} // namespace FdLimit
