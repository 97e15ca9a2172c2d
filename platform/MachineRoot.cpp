#include "MachineRoot.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "OSError.h"

namespace platform {

namespace {

// Creates one folder with exactly `mode`; true when it exists afterwards.
bool makeFolder(const std::string& path, mode_t mode, int& err) {
  // Created with at most `mode`, then widened past the umask.
  if (::mkdir(path.c_str(), mode) == 0) {
    if (::chmod(path.c_str(), mode) == 0) return true;
    err = errno;
    return false;
  }
  err = errno;
  struct stat st;
  return err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string machineRoot() {
  const char* value = std::getenv("CORVINA_ROOT");
  std::string root = value ? value : "";
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root;
}

std::string rootedPath(std::string_view absolutePath) {
  return machineRoot() + std::string(absolutePath);
}

void makeFolders(const std::string& path, mode_t mode, const char* call) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    int err = 0;
    if (!makeFolder(path.substr(0, slash), 0755, err)) throw OSError::fromErrno(call, err);
  }
  int err = 0;
  if (!makeFolder(path, mode, err)) throw OSError::fromErrno(call, err);
}

}  // namespace platform
