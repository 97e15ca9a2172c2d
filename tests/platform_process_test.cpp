#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "OSError.h"
#include "Process.h"

namespace {

int TerminateError(std::uint32_t pid) {
  try {
    platform::terminateProcess(pid);
  } catch (const platform::OSError& e) {
    EXPECT_EQ("OpenProcess", e.call());
    return e.code();
  }
  return 0;
}

TEST(Process, TerminateEndsAChildAndRefusesBadIds) {
  pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(3);
  }
  ASSERT_GT(child, 0);
  EXPECT_EQ(0, TerminateError(static_cast<std::uint32_t>(child)));
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(platform::kErrorInvalidParameter, TerminateError(static_cast<std::uint32_t>(child)));
  EXPECT_EQ(platform::kErrorInvalidParameter, TerminateError(0));
}

TEST(Process, StopSignalsSetTheFlagWhileCaughtOnly) {
  struct sigaction before;
  ::sigaction(SIGTERM, nullptr, &before);
  {
    platform::StopSignalCatcher catcher;
    EXPECT_FALSE(platform::StopSignalCatcher::stopRequested());
    ::raise(SIGINT);
    EXPECT_TRUE(platform::StopSignalCatcher::stopRequested());
  }
  {
    platform::StopSignalCatcher catcher;  // a new catcher starts clear
    EXPECT_FALSE(platform::StopSignalCatcher::stopRequested());
    ::raise(SIGTERM);
    EXPECT_TRUE(platform::StopSignalCatcher::stopRequested());
  }
  struct sigaction after;
  ::sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(before.sa_handler, after.sa_handler);
}

}  // namespace
