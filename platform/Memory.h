// Hints to the system about the program's memory, for large blocks that are
// filled once and kept (the catalogue) and for memory just handed back in
// many small pieces.
//
// Thread-safety: both may be called from any thread.
#pragma once

#include <cstddef>

namespace platform {

// Asks for the pages of [data, data + size) to be backed by large pages where
// the system offers them; fewer page faults while a large block is filled.
// Only whole large pages inside the block are affected; nothing on failure.
void preferLargePages(void* data, std::size_t size);

// Returns the free memory the allocator holds to the system.
void releaseFreeMemory();

}  // namespace platform
