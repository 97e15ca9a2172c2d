// Entry of the engine program cvsearch: starts the units in their designed
// order, runs the main routine and finalises the units in reverse order;
// "--help", "-h" and "--version" are answered before any of that.
#include <clocale>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "cvsearch_main.h"
#include "qcCMDline.h"
#include "qcLog.h"
#include "qcSystemClock.h"
#include "qcSystemInfo.h"
#include "qcXMLutils.h"
#include "qxComms.h"
#include "qxSvrInfo.h"
#include "qxVars.h"

namespace {

struct TUnit {
  void (*Init)();
  void (*Final)();
};

int gArgc = 0;
char** gArgv = nullptr;

// The engine's units in start-up order; they are finalised in reverse. The
// console output, the INI settings, the server-link constants and the system
// tools hold no state to start.
const TUnit kUnits[] = {
    {qcSystemClockInit, qcSystemClockFinal},  // SysClock, ticking on this thread
    {qcXMLutilsInit, qcXMLutilsFinal},        // XMLlock
    {qcSystemInfoInit, qcSystemInfoFinal},    // folders, names, AppState, AppVersion
    {qcLogInit, qcLogFinal},                  // AppLog
    {[] { qcCMDlineInit(gArgc, gArgv); }, qcCMDlineFinal},
    {qxVarsInit, qxVarsFinal},  // folders made, INI paths, log opened
    {qxSvrInfoInit, qxSvrInfoFinal},
    {qxCommsInit, qxCommsFinal},
};

// A terminal's habits: "--help" and "-h" print the usage text, "--version"
// the program's name, build version and copyright, on standard output. Only
// the system information starts for them: no folder is made, no log opened
// and no engine started, so they answer for every user. Returns the exit
// code when an argument asked for one of them.
std::optional<int> AnswerTerminalOption(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool help = arg == "--help" || arg == "-h";
    if (!help && arg != "--version") continue;
    int exitCode = 0;
    try {
      qcSystemInfoInit();
      if (help) {
        for (const std::string& line : UsageText()) std::printf("%s\n", line.c_str());
      } else {
        std::printf("%s %s\n%s\n", AppName.c_str(), AppVersion->BuildVersion().c_str(),
                    AppVersion->Copyright().c_str());
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "cvsearch: %s\n", e.what());
      exitCode = 1;
    }
    qcSystemInfoFinal();
    return exitCode;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");  // the INI number forms follow the user's locale
  gArgc = argc;
  gArgv = argv;
  IsConsole = true;  // before any unit starts: the system information reads it
  if (const std::optional<int> answered = AnswerTerminalOption(argc, argv)) return *answered;
  int exitCode = 1;
  std::size_t started = 0;
  try {
    for (const TUnit& unit : kUnits) {
      unit.Init();
      ++started;
    }
    exitCode = CvsearchMain();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cvsearch: %s\n", e.what());
  }
  while (started > 0) kUnits[--started].Final();
  return exitCode;
}
