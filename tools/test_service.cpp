// A small service for testing the service manager end to end. It behaves as
// the engine's service does: reports start pending, then running, and follows
// stop (3, then 1), pause (6, then 7) and continue (5, then 4) from a 100 ms
// loop. With --die-while-starting it ends abruptly while start pending; with
// --stay-starting it stays start pending, its check point still, and ends
// after a minute.
// Started by hand (not by the service manager) it prints the dispatcher's
// error and exits with code 1.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "ServiceManager.h"

namespace {

using namespace platform;

bool gDieWhileStarting = false;
bool gStayStarting = false;

std::mutex gMutex;
ServiceStatus gStatus;
ServiceStatusHandle gHandle = 0;
bool gStopRequested = false;
bool gPauseRequested = false;

void report() { setServiceStatus(gHandle, gStatus); }

void handler(std::uint32_t control) {
  std::lock_guard<std::mutex> lock(gMutex);
  switch (control) {
    case kServiceControlStop:
      gStopRequested = true;
      gStatus.currentState = kServiceStopPending;
      break;
    case kServiceControlPause:
      gPauseRequested = true;
      gStatus.currentState = kServicePausePending;
      break;
    case kServiceControlContinue:
      gPauseRequested = false;
      gStatus.currentState = kServiceContinuePending;
      break;
    default:
      break;
  }
  report();
}

// One pass of the run loop: settles pending pause and continue.
bool runPass() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (gStopRequested) return false;
  if (gPauseRequested && gStatus.currentState == kServicePausePending)
    gStatus.currentState = kServicePaused;
  if (!gPauseRequested && gStatus.currentState == kServiceContinuePending)
    gStatus.currentState = kServiceRunning;
  report();
  return true;
}

void serviceMain(const std::vector<std::string>& args) {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gHandle = registerServiceCtrlHandler(args.at(0), handler);
    gStatus.serviceType = 0x30;
    gStatus.currentState = kServiceStartPending;
    gStatus.checkPoint = 1;
    gStatus.waitHint = 50;
    report();
  }
  if (gDieWhileStarting) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::_exit(3);
  }
  if (gStayStarting) {
    std::this_thread::sleep_for(std::chrono::minutes(1));
    ::_exit(4);
  }
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gStatus.currentState = kServiceRunning;
    gStatus.controlsAccepted = kServiceAcceptStop | kServiceAcceptPauseContinue;
    gStatus.checkPoint = gStatus.waitHint = 0;
    report();
  }
  while (runPass()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard<std::mutex> lock(gMutex);
  gStatus.currentState = kServiceStopped;
  gStatus.controlsAccepted = 0;
  report();
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--die-while-starting") == 0)
      gDieWhileStarting = true;
    else if (std::strcmp(argv[i], "--stay-starting") == 0)
      gStayStarting = true;
  try {
    startServiceCtrlDispatcher("CorvinaTestService", serviceMain);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
