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

namespace platform {

std::uint32_t currentProcessId();

// Ends the process at once (SIGKILL). Throws OSError("OpenProcess"): 87 for
// id 0 or when no such process exists, 5 when it may not be signalled.
void terminateProcess(std::uint32_t processId);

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
