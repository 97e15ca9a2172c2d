#include "Process.h"

#include <unistd.h>

#include <cerrno>

#include "OSError.h"

namespace platform {

namespace {

volatile std::sig_atomic_t gStopSignalled = 0;

extern "C" void OnStopSignal(int) { gStopSignalled = 1; }

}  // namespace

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

void terminateProcess(std::uint32_t processId) {
  if (processId == 0) throw OSError("OpenProcess", kErrorInvalidParameter);
  if (::kill(static_cast<pid_t>(processId), SIGKILL) == 0) return;
  if (errno == ESRCH) throw OSError("OpenProcess", kErrorInvalidParameter);
  throw OSError::fromErrno("OpenProcess", errno);
}

StopSignalCatcher::StopSignalCatcher() {
  gStopSignalled = 0;
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, &oldInt_);
  ::sigaction(SIGTERM, &action, &oldTerm_);
}

StopSignalCatcher::~StopSignalCatcher() {
  ::sigaction(SIGINT, &oldInt_, nullptr);
  ::sigaction(SIGTERM, &oldTerm_, nullptr);
}

bool StopSignalCatcher::stopRequested() { return gStopSignalled != 0; }

}  // namespace platform
