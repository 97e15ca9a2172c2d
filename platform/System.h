// What the units ask the operating system about the running process and the
// machine it runs on.
//
// Thread-safety: pure queries; safe from any thread.
#pragma once

#include <string>

namespace platform {

// Full path of the running program's file (/proc/self/exe resolved); empty
// when the system does not tell.
std::string exePath();

}  // namespace platform
