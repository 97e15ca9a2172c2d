/*
 * Decides the echo from AppState's mode at each call, so a mode change takes effect on the next
 * write.
 */
#include "qcConsoleUtils.h"

#include "Console.h"
#include "qcSystemInfo.h"

bool ConsoleActive() { return AppState != nullptr && AppState->AppMode() == amWinConsole; }

bool ServiceModeActive() { return AppState != nullptr && AppState->AppMode() == amWinService; }

void ConsoleWrite(const std::string& text) {
  if (ConsoleActive()) platform::writeStdout(text);
}

void ConsoleWriteLn(const std::string& text) { ConsoleWrite(text + "\r\n"); }
