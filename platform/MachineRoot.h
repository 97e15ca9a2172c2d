// The machine root: the environment variable CORVINA_ROOT stands in for the
// system drive, so a whole machine (program and data folders, named blocks,
// the service database) can live in one folder. Empty or unset means "/".
// The variable is read on every call, so a test may point it elsewhere.
//
// Thread-safety: callable from any thread while nobody changes the
// environment.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace platform {

// CORVINA_ROOT without trailing slashes; "" stands for "/".
std::string machineRoot();

// An absolute path of the machine, placed under the root: "/run/x" becomes
// "$CORVINA_ROOT/run/x".
std::string rootedPath(std::string_view absolutePath);

// Creates a folder and its missing parents. Missing parents get mode 0755 and
// the folder itself gets `mode`, both exactly (not narrowed by the umask); an
// existing folder is left as it is. Throws OSError(call) on failure.
void makeFolders(const std::string& path, mode_t mode, const char* call);

}  // namespace platform
