/*
 * Tests terminateProcess and StopSignalCatcher. terminateProcess signals a process by id and
 * reports refusals as an OSError from the OpenProcess call with kErrorInvalidParameter.
 * StopSignalCatcher, while it is alive, turns SIGINT and SIGTERM into a flag. The forked children
 * wait in pause until they are killed.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "OSError.h"
#include "Process.h"

namespace {

// Returns the error code thrown by terminateProcess, or 0 when the call succeeds, and checks that
// each failure names OpenProcess as its call.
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
  // Once reaped, the child's id names no process, so a second attempt is refused.
  EXPECT_EQ(platform::kErrorInvalidParameter, TerminateError(static_cast<std::uint32_t>(child)));
  // Ids past 2^31 - 1 are refused too; they are tried only inside a process
  // namespace of their own (the engine's end-to-end security test).
  for (std::uint32_t bad : {0u, 1u})
    EXPECT_EQ(platform::kErrorInvalidParameter, TerminateError(bad)) << bad;
}

TEST(Process, TerminateSignalsOnlyAConfirmedProcess) {
  pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(3);
  }
  ASSERT_GT(child, 0);
  try {
    // The check returns false, so the process counts as unconfirmed; nothing is signalled and the
    // call throws.
    platform::terminateProcess(static_cast<std::uint32_t>(child), [] { return false; });
    ADD_FAILURE() << "an unconfirmed process was killed";
  } catch (const platform::OSError& e) {
    EXPECT_EQ(platform::kErrorInvalidParameter, e.code());
  }
  EXPECT_EQ(0, ::waitpid(child, nullptr, WNOHANG)) << "the child ended";
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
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
  // Ending the catcher puts back the SIGTERM handler that was in place before.
  EXPECT_EQ(before.sa_handler, after.sa_handler);
}

}  // namespace
