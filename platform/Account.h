// The account the process runs under, as the units ask about it.
//
// Thread-safety: pure queries; safe from any thread.
#pragma once

namespace platform {

// True when the process runs with the effective user id 0, which is what
// "administrator rights" means on this platform.
bool runsAsAdministrator();

}  // namespace platform
