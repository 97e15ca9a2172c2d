#include "qcConsoleUtils.h"

#include "Console.h"
#include "qcSystemInfo.h"

void ConsoleWrite(const std::string& text) {
  if (AppState != nullptr && AppState->AppMode() == amWinConsole) platform::writeStdout(text);
}

void ConsoleWriteLn(const std::string& text) { ConsoleWrite(text + "\r\n"); }
