/*
 * Holds the process-wide termination flag, and a sleep cut into 100 ms slices that ends early on
 * that flag, a caught stop signal or the caller's own check.
 */
#include "Application.h"

#include <atomic>
#include <thread>

#include "Process.h"

namespace platform {

namespace {

std::atomic<bool> gTerminate{false};
// The flag is set from signal handlers, where only lock-free atomics may be used.
static_assert(std::atomic<bool>::is_always_lock_free, "signal handlers need a lock-free flag");

constexpr std::chrono::milliseconds kSlice{100};

}  // namespace

void requestTerminate() { gTerminate.store(true); }
bool terminateRequested() { return gTerminate.load(); }
void clearTerminateRequest() { gTerminate.store(false); }

bool stopping() { return terminateRequested() || StopSignalCatcher::stopRequested(); }

bool waitUnlessStopping(std::chrono::milliseconds duration,
                        const std::function<bool()>& stopCheck) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (true) {
    // The checks come before the deadline test, so a stop already pending returns false even for a
    // zero duration.
    if (stopping() || (stopCheck && stopCheck())) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return true;
    // The last slice is cut to the time left: 250 ms sleeps 100, 100 and 50.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(kSlice, deadline - now));
  }
}

}  // namespace platform
