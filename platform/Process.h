// Processes as the engine's control commands see them: this process's id,
// ending another process by id, and the stop signals a console program gets
// (SIGINT from Ctrl+C, SIGTERM from a supervisor), which the engine's run
// loop treats as a stop request.
//
// Thread-safety: processId and terminateProcess may be called from any thread.
// A StopSignalCatcher is made and destroyed on one thread; stopRequested() may
// be read from any thread.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>

namespace platform {

std::uint32_t currentProcessId();

// Ends the process at once (SIGKILL). The process is pinned first, and
// `confirm` then asked whether it is still the one meant, so an id that its
// process gave up and another took meanwhile is never signalled. Throws
// OSError("OpenProcess"): 87 for ids 0 and 1, ids that are no process id
// (over 2^31 - 1: they would signal process groups or every process), when no
// such process exists or when confirm says no; 5 when it may not be signalled.
void terminateProcess(std::uint32_t processId, const std::function<bool()>& confirm = {});

// While one lives, SIGINT and SIGTERM no longer end the process; they set the
// flag that stopRequested() reads. The handlers before it come back when it
// goes. Not nestable.
class StopSignalCatcher {
 public:
  StopSignalCatcher();
  ~StopSignalCatcher();
  StopSignalCatcher(const StopSignalCatcher&) = delete;
  StopSignalCatcher& operator=(const StopSignalCatcher&) = delete;

  // True once SIGINT or SIGTERM arrived since this catcher was made.
  static bool stopRequested();

 private:
  struct sigaction oldInt_;
  struct sigaction oldTerm_;
};

}  // namespace platform
