/*
 * Has glibc trim its free heap memory, asking for no padding.
 */
#include "platform/memory.h"

#include <malloc.h>

namespace Memory {

void releaseFreed()
{
    ::malloc_trim(0);
}

} // namespace Memory
