// Entry of the engine program. For now it writes the engine's banner with the
// program's own version information; the run modes come with the full entry.
#include <cstdio>
#include <filesystem>

#include "System.h"
#include "qcVersionInfo.h"

int main() {
  const TVersionInfo AppVersion;
  const std::string AppName = std::filesystem::path(platform::exePath()).stem().string();
  std::printf("<%s> for Windows 7,8,10 & Server 2008r2/2012\n", "ClickView");
  std::printf("%s %s [%u] %s\n", AppName.c_str(), AppVersion.Version().c_str(),
              unsigned{AppVersion.Build()}, AppVersion.Copyright().c_str());
  return 0;
}
