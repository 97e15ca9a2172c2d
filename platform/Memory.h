// Hints to the system about the program's memory, for memory just handed
// back in many small pieces (a parsed document's nodes).
//
// Thread-safety: may be called from any thread.
#pragma once

namespace platform {

// Returns the free memory the allocator holds to the system.
void releaseFreeMemory();

}  // namespace platform
