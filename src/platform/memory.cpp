#include "platform/memory.h"

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime has it; GCC ships no header that declares it.
extern "C" void __sanitizer_purge_allocator();
#endif

namespace Memory {

void releaseFreed()
{
#if defined(__SANITIZE_ADDRESS__)
    // Under the address sanitizer its own allocator holds the memory, freed blocks in its
    // quarantine first: it is asked instead, so that a test build hands memory back as a
    // release build does.
    __sanitizer_purge_allocator();
#else
    ::malloc_trim(0);
#endif
}

} // namespace Memory
