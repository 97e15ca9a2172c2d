// Entry of the engine program cvsearch: starts the units in their designed
// order, runs the main routine and finalises the units in reverse order.
#include <clocale>
#include <cstdio>
#include <exception>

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

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");  // the INI number forms follow the user's locale
  gArgc = argc;
  gArgv = argv;
  IsConsole = true;  // before any unit starts: the system information reads it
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
