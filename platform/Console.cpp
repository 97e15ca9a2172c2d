#include "Console.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "OSError.h"

namespace platform {

namespace {

// Keeps SIGPIPE blocked on this thread for its lifetime, so a write to a
// closed pipe fails with EPIPE instead of ending the process. A SIGPIPE that
// the write raised is taken back before the old mask returns.
class SigPipeBlock {
 public:
  SigPipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigPipeBlock() {
    if (raised_ && !wasPending_) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void noteBrokenPipe() { raised_ = true; }
  SigPipeBlock(const SigPipeBlock&) = delete;
  SigPipeBlock& operator=(const SigPipeBlock&) = delete;

 private:
  sigset_t pipe_, old_;
  bool wasPending_ = false;
  bool raised_ = false;
};

}  // namespace

void writeStdout(std::string_view text) {
  std::fflush(stdout);
  SigPipeBlock block;
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      if (code == EPIPE) block.noteBrokenPipe();
      throw OSError::fromErrno("write stdout", code);
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace platform
