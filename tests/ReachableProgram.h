// A copy of a built program in a fresh folder that every account can enter
// and run from, for tests that start it as another user (the checkout may sit
// in a folder that user cannot reach). The folder goes with the object.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "TempDir.h"

class ReachableProgram {
 public:
  explicit ReachableProgram(const std::string& program) {
    ::chmod(folder_.path().c_str(), 0755);
    path_ = folder_.file(std::filesystem::path(program).filename().string());
    std::filesystem::copy_file(program, path_);
    ::chmod(path_.c_str(), 0755);
  }

  const std::string& path() const { return path_; }

 private:
  TempDir folder_;
  std::string path_;
};
