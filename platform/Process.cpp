/*
 * Maps process ids and stop signals onto Linux calls: the current pid, killing another process
 * through a pidfd, and a catcher that points SIGINT and SIGTERM at one file-scope flag. Because
 * the flag is not a member, stopRequested reads it without an instance. The catcher clears the
 * flag when made and restores the saved handlers when it goes.
 */
#include "Process.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "OSError.h"
#include "UniqueFd.h"

namespace platform {

namespace {

volatile std::sig_atomic_t gStopSignalled = 0;

extern "C" void OnStopSignal(int) { gStopSignalled = 1; }

}  // namespace

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

void terminateProcess(std::uint32_t processId, const std::function<bool()>& confirm) {
  constexpr char kCall[] = "OpenProcess";
  // Ids above INT_MAX would turn negative as pid_t, and negative ids address process groups or
  // every process.
  if (processId <= 1 || processId > static_cast<std::uint32_t>(INT_MAX))
    throw OSError(kCall, kErrorInvalidParameter);
  // The pidfd pins the process: if the id is later reused, a signal sent through this descriptor
  // fails with ESRCH rather than reaching the newcomer.
  UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0)));
  if (!process)
    throw errno == ESRCH ? OSError(kCall, kErrorInvalidParameter)
                         : OSError::fromErrno(kCall, errno);
  // confirm runs only after pinning, so its answer is about the process the signal will reach.
  if (confirm && !confirm()) throw OSError(kCall, kErrorInvalidParameter);
  if (::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0) == 0) return;
  if (errno == ESRCH) throw OSError(kCall, kErrorInvalidParameter);
  throw OSError::fromErrno(kCall, errno);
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
