#pragma once

namespace Memory {

// Hands memory the allocator keeps free back to the system, after a burst of short-lived
// allocations (reading thousands of records at once) that would otherwise stay in the
// process's resident size.
void releaseFreed();

} // namespace Memory
