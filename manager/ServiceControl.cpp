/*
 * Reads and changes one named service's state through the service manager. A status read opens the
 * manager and the service, queries once and turns any failure into state 0. A stop sends the stop
 * control; a start first stops a service that reads running, then starts it. Both pass the first
 * status after their request to a polling loop that sleeps by the service's wait hint until the
 * awaited or a settled state, a lower check point, a failed query or the shared deadline.
 */
#include "ServiceControl.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "ServiceManager.h"

namespace {

using namespace platform;
using Clock = std::chrono::steady_clock;

// Floor of the sleep between queries, so a service reporting a wait hint of 0 is still queried at
// most every 10 ms.
constexpr std::chrono::milliseconds kMinPollGap{10};

// The states in which a wait ends even when another state was awaited; every pending state keeps
// the loop going.
bool xxSettled(std::uint32_t aState) {
  return aState == kServiceStopped || aState == kServiceRunning || aState == kServicePaused;
}

// Follows aService from aStatus (the first status after the request) until
// it reports aWanted or the wait ends otherwise; returns the last state seen.
std::uint32_t xxWaitForState(const Service& aService, ServiceStatus aStatus, std::uint32_t aWanted,
                             Clock::time_point aDeadline) {
  while (aStatus.currentState != aWanted && !xxSettled(aStatus.currentState)) {
    const auto now = Clock::now();
    if (now >= aDeadline) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(aDeadline - now);
    const std::chrono::milliseconds hint{aStatus.waitHint};
    // Sleeps the reported hint held between 10 ms and the time left: a hint of 0 with 5 s left
    // sleeps 10 ms, and a hint of 2000 with 500 ms left sleeps 500 ms.
    std::this_thread::sleep_for(std::min(std::max(hint, kMinPollGap), left));
    // The check point from before the query; a new one below it ends the wait.
    const std::uint32_t checkPoint = aStatus.checkPoint;
    try {
      aStatus = aService.queryStatus();
    } catch (const std::exception&) {
      // A failed query ends the wait with the last state read, which here is still a pending one.
      break;
    }
    if (aStatus.checkPoint < checkPoint) break;
  }
  return aStatus.currentState;
}

bool xxServiceStop(const std::string& aMachine, const std::string& aService,
                   Clock::time_point aDeadline) {
  try {
    const ServiceManager manager = ServiceManager::open(aMachine, kScManagerConnect);
    const Service service = manager.openService(aService, kServiceStop | kServiceQueryStatus);
    service.control(kServiceControlStop);
    // The first status after the stop control starts the wait.
    const ServiceStatus status = service.queryStatus();
    return xxWaitForState(service, status, kServiceStopped, aDeadline) == kServiceStopped;
  } catch (const std::exception&) {
    // Any failure to open, control or query reads as not stopped.
    return false;
  }
}

}  // namespace

std::string ServiceStateText(std::uint32_t aState) {
  switch (aState) {
    case kServiceStopped:
      return "Stopped";
    case kServiceStartPending:
      return "Starting";
    case kServiceStopPending:
      return "Stopping";
    case kServiceRunning:
      return "Running";
    case kServiceContinuePending:
      return "Resuming";
    case kServicePausePending:
      return "Pausing";
    case kServicePaused:
      return "Paused";
    default:
      return "Not Installed";
  }
}

std::uint32_t ServiceStatusText(const std::string& aMachine, const std::string& aService,
                                std::string& aText) {
  std::uint32_t state = 0;
  try {
    const ServiceManager manager = ServiceManager::open(aMachine, kScManagerConnect);
    state = manager.openService(aService, kServiceQueryStatus).queryStatus().currentState;
  } catch (const std::exception&) {
    // 0 stands for no readable state, which ServiceStateText words as "Not Installed".
    state = 0;
  }
  aText = ServiceStateText(state);
  return state;
}

bool ServiceRunning(const std::string& aMachine, const std::string& aService) {
  std::string text;
  return ServiceStatusText(aMachine, aService, text) == kServiceRunning;
}

bool ServiceStart(const std::string& aMachine, const std::string& aService,
                  std::chrono::milliseconds aTimeout) {
  const auto deadline = Clock::now() + aTimeout;
  // The stop shares the start's deadline, so the whole restart stays within aTimeout; the start is
  // tried whatever the stop returned.
  if (ServiceRunning(aMachine, aService)) xxServiceStop(aMachine, aService, deadline);
  try {
    const ServiceManager manager = ServiceManager::open(aMachine, kScManagerConnect);
    const Service service = manager.openService(aService, kServiceStart | kServiceQueryStatus);
    service.start();
    const ServiceStatus status = service.queryStatus();
    return xxWaitForState(service, status, kServiceRunning, deadline) == kServiceRunning;
  } catch (const std::exception&) {
    // Any failure to open, start or query reads as not running.
    return false;
  }
}

bool ServiceStop(const std::string& aMachine, const std::string& aService,
                 std::chrono::milliseconds aTimeout) {
  return xxServiceStop(aMachine, aService, Clock::now() + aTimeout);
}
