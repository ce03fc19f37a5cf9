#pragma once

namespace Memory {

// Hands memory the allocator keeps free back to the system, after a burst of short-lived
// allocations (reading thousands of records at once, a flood of connections) that would
// otherwise stay in the process's resident size. It walks the whole heap: call it once a burst
// is over, not for every allocation freed.
void releaseFreed();

} // namespace Memory
