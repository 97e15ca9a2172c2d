// The manager's service control helpers against a real service process (the
// test service program installed as the engine's service).
#include <gtest/gtest.h>

#include <chrono>

#include "ServiceControl.h"
#include "TempMachineRoot.h"
#include "TestEngineService.h"

using namespace platform;

namespace {

// Service name passed to every helper; installing a TestEngineService makes it read as Stopped, so
// the tests treat it as the engine's service.
constexpr char kEngine[] = "QX8_CVFservice";

// Pairs the state code that ServiceStatusText returns with the text it fills in, so one make_pair
// comparison checks both; the empty machine name is the one the tests use for the machine they run
// on.
std::pair<std::uint32_t, std::string> statusOf(const std::string& service) {
  std::string text;
  std::uint32_t state = ServiceStatusText("", service, text);
  return {state, text};
}

class ServiceControlTest : public ::testing::Test {
 protected:
  // Skipping here skips the test body, so tests that need an installed service never run without
  // the rights to install one.
  void SetUp() override {
    if (!TestEngineService::CanInstall()) GTEST_SKIP() << "installing services needs root";
  }
  TempMachineRoot root_;
};

}  // namespace

TEST(ServiceStateText, WordsForEveryState) {
  // Codes 1 to 7 each have their own word; 0 and anything past 7, such as 8 or 0xFFFFFFFF, read as
  // Not Installed.
  const std::pair<std::uint32_t, const char*> table[] = {
      {0, "Not Installed"}, {1, "Stopped"},
      {2, "Starting"},      {3, "Stopping"},
      {4, "Running"},       {5, "Resuming"},
      {6, "Pausing"},       {7, "Paused"},
      {8, "Not Installed"}, {0xFFFFFFFF, "Not Installed"},
  };
  for (const auto& [state, text] : table) EXPECT_EQ(ServiceStateText(state), text) << state;
}

TEST_F(ServiceControlTest, MissingServiceOrMachineReadsNotInstalled) {
  // Before any service is installed, every helper fails and the status is state 0.
  EXPECT_EQ(statusOf(kEngine), std::make_pair(0u, std::string("Not Installed")));
  EXPECT_FALSE(ServiceRunning("", kEngine));
  EXPECT_FALSE(ServiceStart("", kEngine));
  EXPECT_FALSE(ServiceStop("", kEngine));

  TestEngineService engine;
  EXPECT_EQ(statusOf(kEngine), std::make_pair(1u, std::string("Stopped")));
  std::string text;
  // A machine named other than the empty one reports state 0, and starting there leaves the local
  // service stopped.
  EXPECT_EQ(ServiceStatusText("faraway", kEngine, text), 0u);
  EXPECT_EQ(text, "Not Installed");
  EXPECT_FALSE(ServiceStart("faraway", kEngine));
  EXPECT_EQ(statusOf(kEngine).first, kServiceStopped);
}

TEST_F(ServiceControlTest, StartRestartsARunningServiceAndStopStopsIt) {
  TestEngineService engine;
  ASSERT_TRUE(ServiceStart("", kEngine));
  EXPECT_EQ(statusOf(kEngine), std::make_pair(4u, std::string("Running")));
  EXPECT_TRUE(ServiceRunning("", kEngine));
  const std::uint32_t firstPid = engine.status().processId;

  // A start on a service that is already running yields a new process id: it restarts the service
  // rather than doing nothing.
  ASSERT_TRUE(ServiceStart("", kEngine));
  const ServiceStatus restarted = engine.status();
  EXPECT_EQ(restarted.currentState, kServiceRunning);
  EXPECT_NE(restarted.processId, firstPid);

  EXPECT_TRUE(ServiceStop("", kEngine));
  EXPECT_EQ(statusOf(kEngine), std::make_pair(1u, std::string("Stopped")));
  EXPECT_FALSE(ServiceStop("", kEngine));  // nothing to stop
}

TEST_F(ServiceControlTest, PausedServiceIsNotStoppedByAStart) {
  TestEngineService engine;
  ASSERT_TRUE(ServiceStart("", kEngine));
  engine.service().control(kServiceControlPause);
  const ServiceStatus paused = engine.waitFor(kServicePaused);
  ASSERT_EQ(paused.currentState, kServicePaused);
  EXPECT_EQ(statusOf(kEngine), std::make_pair(7u, std::string("Paused")));
  // Paused does not count as running, yet a start is refused and keeps the same process.
  EXPECT_FALSE(ServiceRunning("", kEngine));

  EXPECT_FALSE(ServiceStart("", kEngine));  // already active
  const ServiceStatus after = engine.status();
  EXPECT_EQ(after.currentState, kServicePaused);
  EXPECT_EQ(after.processId, paused.processId);
}

TEST_F(ServiceControlTest, StartWaitEndsWhenTheServiceDies) {
  TestEngineService engine(" --die-while-starting");
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(ServiceStart("", kEngine));
  // It ended on the stopped state, not on the time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - began, kServiceWaitTimeout / 2);
  EXPECT_EQ(statusOf(kEngine), std::make_pair(1u, std::string("Stopped")));
}

TEST_F(ServiceControlTest, StartWaitEndsAfterTheTimeOut) {
  TestEngineService engine(" --stay-starting");
  // The third argument shortens the wait; a service that never leaves Starting makes the start
  // fail after it, still in state 2.
  EXPECT_FALSE(ServiceStart("", kEngine, std::chrono::milliseconds(500)));
  EXPECT_EQ(statusOf(kEngine), std::make_pair(2u, std::string("Starting")));
}
