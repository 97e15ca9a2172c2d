// What the units ask the operating system about the running program and the
// machine it runs on: the program's file, the computer's name, the kernel's
// version, the processor, the local IPv4 addresses and the special folders.
//
// Special folders follow the machine root (MachineRoot.h) for what belongs to
// the whole machine and the XDG variables for what belongs to the account:
//   ProgramFiles   $CORVINA_ROOT/opt/programs
//   CommonAppData  $CORVINA_ROOT/var/opt/shared
//   AppData        $XDG_CONFIG_HOME, else $HOME/.config
//   Documents      $HOME/Documents
// The system-information unit takes the parent of the first two, so that the
// product's folders are $CORVINA_ROOT/opt/<product>/... and
// $CORVINA_ROOT/var/opt/<product>/...; these folders themselves are never
// created.
//
// Thread-safety: pure queries; safe from any thread while nobody changes the
// environment.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Full path of the running program's file (/proc/self/exe resolved); empty
// when the system does not tell.
std::string exePath();

// The computer's name; empty when it cannot be read.
std::string hostName();

// The kernel's release as three numbers, e.g. 6, 1 and 0 for
// "6.1.0-18-amd64"; numbers the release does not give are 0.
struct KernelVersion {
  unsigned major = 0, minor = 0, build = 0;
};
KernelVersion kernelVersion();
KernelVersion parseKernelRelease(std::string_view release);

// The processor architecture the running program is built for, by its
// kernel name: "x86_64", "i686", "aarch64", "arm", "ia64", or for others
// what the kernel reports (uname); empty when that fails.
std::string processorArchitecture();

// Processors online, at least 1.
unsigned processorCount();

// The IPv4 addresses of the interfaces that are up, in the order the system
// lists them, loopback addresses left out unless there is no other.
std::vector<std::string> localIPv4Addresses();

enum class SpecialFolder { ProgramFiles, CommonAppData, AppData, Documents };

// The folder named above; empty when it cannot be told (no home folder).
std::string specialFolder(SpecialFolder which);

}  // namespace platform
