// A throw-away machine for one test: a fresh folder under the system's temp
// folder, made the machine root (CORVINA_ROOT) for the test's lifetime and
// removed afterwards together with everything in it.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class TempMachineRoot {
 public:
  TempMachineRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvina-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    ::chmod(path_.c_str(), 0755);  // other accounts must reach the machine's folders
    const char* old = std::getenv("CORVINA_ROOT");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    ::setenv("CORVINA_ROOT", path_.c_str(), 1);
  }
  ~TempMachineRoot() {
    if (hadOld_)
      ::setenv("CORVINA_ROOT", old_.c_str(), 1);
    else
      ::unsetenv("CORVINA_ROOT");
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempMachineRoot(const TempMachineRoot&) = delete;
  TempMachineRoot& operator=(const TempMachineRoot&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string old_;
  bool hadOld_ = false;
};
