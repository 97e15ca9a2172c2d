/*
 * Tests the process-wide terminate request. It stays set until cleared, and waitUnlessStopping
 * returns true after a full wait but false as soon as a request arrives, the caller's check holds,
 * or SIGTERM is caught.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "Application.h"
#include "Process.h"

using namespace std::chrono_literals;

TEST(Application, TerminateRequestStaysUntilCleared) {
  platform::clearTerminateRequest();
  EXPECT_FALSE(platform::terminateRequested());
  platform::requestTerminate();
  EXPECT_TRUE(platform::terminateRequested());
  EXPECT_TRUE(platform::stopping());
  platform::clearTerminateRequest();
  EXPECT_FALSE(platform::stopping());
}

TEST(Application, WaitEndsEarlyOnTerminateSignalOrTheCallersCheck) {
  platform::clearTerminateRequest();
  // With no request pending, the 50 ms wait runs to its end and returns true.
  EXPECT_TRUE(platform::waitUnlessStopping(50ms));

  std::thread terminator([] {
    std::this_thread::sleep_for(100ms);
    platform::requestTerminate();
  });
  // The 600 s wait ends early only because of the request made after 100 ms.
  EXPECT_FALSE(platform::waitUnlessStopping(600s));
  terminator.join();
  platform::clearTerminateRequest();

  std::atomic<bool> stop{false};
  std::thread checker([&stop] {
    std::this_thread::sleep_for(100ms);
    stop = true;
  });
  EXPECT_FALSE(platform::waitUnlessStopping(600s, [&stop] { return stop.load(); }));
  checker.join();

  {
    // While the catcher exists, a raised SIGTERM makes the wait return false at once instead of
    // the default action ending the process.
    platform::StopSignalCatcher catcher;
    std::raise(SIGTERM);
    EXPECT_FALSE(platform::waitUnlessStopping(600s));
  }
}
