// The manager's service control helpers: read a service's state as a number
// and a word, tell whether it runs, (re)start it and stop it, each start or
// stop waiting until the service has settled. They talk to the machine's
// service manager (ServiceManager.h) about the one service the caller names
// and keep no state between calls.
//
// A wait follows the service's own progress reports: between two status
// queries it sleeps the wait hint the service reports, but at least 10 ms so
// that a service reporting 0 is not polled in a tight loop, and never past
// the time-out. It ends when the service reaches the awaited state, when it
// settles in another state (stopped, running or paused), when its check point
// goes down, when it can no longer be queried, and at the latest after the
// time-out (30 s unless the caller gives another). The result tells whether
// the awaited state was the last one seen.
//
// Errors: none are raised; every failure shows only in the result.
//
// Thread-safety: the routines may be called from any thread. ServiceStart and
// ServiceStop block the calling thread while they wait; a restart shares one
// time-out between its stop and its start.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

inline constexpr std::chrono::milliseconds kServiceWaitTimeout{30000};

// The word for a service state: "Stopped" (1), "Starting" (2), "Stopping" (3),
// "Running" (4), "Resuming" (5), "Pausing" (6), "Paused" (7), and
// "Not Installed" for 0 (no state could be read) and any other number.
std::string ServiceStateText(std::uint32_t aState);

// The current state of aService on aMachine (empty: this computer), with its
// word in aText; 0 and "Not Installed" when the manager or the service cannot
// be opened or queried.
std::uint32_t ServiceStatusText(const std::string& aMachine, const std::string& aService,
                                std::string& aText);

// True when the service reads running (4).
bool ServiceRunning(const std::string& aMachine, const std::string& aService);

// Starts the service, stopping it first when it runs (a restart), and waits
// until it runs. True when it was seen running.
bool ServiceStart(const std::string& aMachine, const std::string& aService,
                  std::chrono::milliseconds aTimeout = kServiceWaitTimeout);

// Sends the service the stop control and waits until it has stopped. True
// when it was seen stopped.
bool ServiceStop(const std::string& aMachine, const std::string& aService,
                 std::chrono::milliseconds aTimeout = kServiceWaitTimeout);
