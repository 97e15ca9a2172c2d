// A copy of a built program in a folder that every account can reach, for
// tests that run the program under another account ("nobody"): the build
// folder may sit where that account cannot enter, such as a private (0700)
// temporary folder, while a test's machine root is open to all.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

// Copies program into folder (made, and opened to all, when needed) and
// returns the copy's path.
inline std::string CopyProgramForAllAccounts(const std::string& program,
                                             const std::string& folder) {
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  const std::string copy = folder + "/" + std::filesystem::path(program).filename().string();
  std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
  ::chmod(copy.c_str(), 0755);
  return copy;
}
