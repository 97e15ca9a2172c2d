// Entry of the engine program. For now it brings up the system information
// and writes the engine's banner with the program's own version; the run
// modes come with the full entry.
#include <exception>
#include <iostream>
#include <string>

#include "qcConsoleUtils.h"
#include "qcSystemInfo.h"

namespace {

void WriteBanner() {
  const std::string rule(60, '-');
  ConsoleWriteLn("<ClickView> for Windows 7,8,10 & Server 2008r2/2012");
  ConsoleWriteLn(AppName + " " + AppVersion->Version() + " [" +
                 std::to_string(AppVersion->Build()) + "] " + AppVersion->Copyright());
  ConsoleWriteLn(rule);
  switch (AppState->AppMode()) {
    case amWinGUI:
      ConsoleWriteLn("Running in DESKTOP mode");
      break;
    case amWinService:
      ConsoleWriteLn("Running in SERVICE mode");
      break;
    case amWinConsole:
      ConsoleWriteLn("Running in CONSOLE mode");
      break;
    case amUnKnown:
      break;
  }
  ConsoleWriteLn(rule);
}

}  // namespace

int main() {
  IsConsole = true;  // before any unit initialises
  try {
    qcSystemInfoInit();
    WriteBanner();
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  qcSystemInfoFinal();
  return 0;
}
