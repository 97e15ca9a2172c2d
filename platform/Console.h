// The process's console output. Text goes straight to the standard output
// descriptor (after flushing anything the C library still buffers for it), so
// a failed write leaves nothing behind to come out later.
//
// Thread-safety: any thread may write; one call's text is written by one
// write where the system allows, so short texts from different threads do
// not interleave.
#pragma once

#include <string_view>

namespace platform {

// Writes all of text to standard output. A failure (a full device, a closed
// pipe) throws OSError("write stdout"); a closed pipe never raises SIGPIPE.
void writeStdout(std::string_view text);

}  // namespace platform
