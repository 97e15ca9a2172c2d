// The engine as the service "QX8_CVFservice", end to end: installed by
// build/bin/cvsearch, started, paused, continued and stopped through the
// machine's service manager, serving searches and re-registering meanwhile.
// Runs as root only (the service layer starts services as root).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "EngineMachine.h"
#include "OSError.h"
#include "ReachableProgram.h"
#include "ServiceManager.h"
#include "TestProcess.h"

namespace {

using engine_e2e::EngineMachine;
using engine_e2e::RunResult;
using namespace std::chrono_literals;

platform::Service OpenEngineService() {
  return platform::ServiceManager::open("", platform::kScManagerAllAccess)
      .openService("QX8_CVFservice", platform::kServiceAllAccess);
}

// Polls the service until it reports the state, at most the (scaled) time-out.
bool WaitForState(const platform::Service& service, std::uint32_t state,
                  std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + test_time::Scaled(timeout);
  while (service.queryStatus().currentState != state) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class EngineService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the service layer needs root";
  }
};

TEST_F(EngineService, InstallRunControlAndUninstall) {
  EngineMachine m;
  m.WriteStandardAddin();
  m.StartServer();
  const std::string statusFile = m.path("service.pid");
  const std::string serviceLog = m.path("service.log");

  RunResult install = m.Run({"/INSTALL", "/F:" + statusFile, "/O:" + serviceLog});
  ASSERT_EQ(0, install.exitCode) << install.output;
  EXPECT_NE(std::string::npos, install.output.find("Installing service \"QX8_CVFservice\""));
  EXPECT_NE(std::string::npos, install.output.find("Installing QX8_CVFservice   ( ClickView )"));

  platform::Service service = OpenEngineService();
  platform::ServiceConfig config = service.queryConfig();
  EXPECT_EQ("ClickView", config.displayName);
  EXPECT_EQ("LocalSystem", config.account);
  EXPECT_EQ(platform::kServiceAutoStart, config.startType);
  const std::string exe = std::filesystem::canonical(BIN_DIR "/cvsearch").string();
  EXPECT_EQ(exe + " /SILENT \"/I:" + m.dataFolder() + "/Config/cvsearch.ini\" \"/F:" + statusFile +
                "\" \"/O:" + serviceLog + "\"",
            config.commandLine);

  RunResult again = m.Run({"/INSTALL"});
  EXPECT_EQ(1, again.exitCode);
  EXPECT_NE(std::string::npos, again.output.find("CreateService:  ")) << again.output;

  service.start();
  const std::uint32_t first = service.queryStatus().currentState;
  EXPECT_TRUE(first == platform::kServiceStartPending || first == platform::kServiceRunning);
  ASSERT_TRUE(WaitForState(service, platform::kServiceRunning));
  ASSERT_TRUE(m.WaitForStatus("Ready")) << EngineMachine::ReadFile(serviceLog);
  EXPECT_TRUE(std::filesystem::exists(statusFile));
  const std::string log = EngineMachine::ReadFile(serviceLog);
  EXPECT_NE(std::string::npos, log.find("Running in SERVICE mode")) << log;
  EXPECT_NE(std::string::npos, log.find("Running as SERVICE"));
  EXPECT_NE(std::string::npos, m.Search("F=title&Q=jazz&M=0&B=1").body.find("Jazz"));
  EXPECT_NE(std::string::npos, m.Registrations().find("type=2"));

  // The registration cycle runs in the service too.
  const auto deadline = std::chrono::steady_clock::now() + 65s;
  while (m.Registrations().find("type=1") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(200ms);
  EXPECT_NE(std::string::npos,
            m.Registrations().find("type=1 port=" + std::to_string(m.enginePort)))
      << m.Registrations();

  EXPECT_EQ(platform::kServicePausePending,
            service.control(platform::kServiceControlPause).currentState);
  EXPECT_TRUE(WaitForState(service, platform::kServicePaused));
  EXPECT_TRUE(m.WaitForStatus("PAUSED", 2s));
  EXPECT_EQ(platform::kServiceContinuePending,
            service.control(platform::kServiceControlContinue).currentState);
  EXPECT_TRUE(WaitForState(service, platform::kServiceRunning));

  EXPECT_EQ(platform::kServiceStopPending,
            service.control(platform::kServiceControlStop).currentState);
  EXPECT_TRUE(WaitForState(service, platform::kServiceStopped, 5s));
  EXPECT_EQ(0u, service.queryStatus().win32ExitCode);
  // The service reports itself stopped just before its process lets the
  // status block go.
  EXPECT_TRUE(m.WaitForStatus("Program not running", 10s));
  EXPECT_EQ(1, m.Run({"/STATUS", "/Q"}).exitCode);
  EXPECT_FALSE(std::filesystem::exists(statusFile));

  EXPECT_EQ(0, m.Run({"/UNINSTALL"}).exitCode);
  try {
    OpenEngineService();
    ADD_FAILURE() << "the service is still installed";
  } catch (const platform::OSError& e) {
    EXPECT_EQ(platform::kErrorServiceDoesNotExist, e.code());
  }
  RunResult missing = m.Run({"/UNINSTALL"});
  EXPECT_EQ(1, missing.exitCode);
  EXPECT_NE(std::string::npos, missing.output.find("OpenService:  ")) << missing.output;
}

TEST_F(EngineService, ConsoleControlsReachTheServiceEngine) {
  EngineMachine m;
  m.WriteStandardAddin();
  m.StartServer();
  ASSERT_EQ(0, m.Run({"/INSTALL"}).exitCode);
  platform::Service service = OpenEngineService();
  service.start();
  ASSERT_TRUE(m.WaitForStatus("Ready"));

  // Started by hand while the service runs, the program refuses to run.
  EXPECT_EQ(1, m.Run({}).exitCode);
  EXPECT_EQ(0, m.Run({"/STOP"}).exitCode);
  EXPECT_TRUE(WaitForState(service, platform::kServiceStopped, 5s));
  EXPECT_EQ(0, m.Run({"/UNINSTALL"}).exitCode);
}

// Installed for an account that is not root (with "/U:"), the engine still
// knows it runs as the service: it enters the dispatcher and follows start,
// pause, continue and stop.
TEST_F(EngineService, ServiceUnderAnAccountThatIsNotRoot) {
  EngineMachine m;
  m.WriteStandardAddin();
  m.StartServer();
  // The account runs a copy of the program it can reach, keeps its status
  // block in the sticky folder root makes for other accounts, and writes the
  // data folder (given to it after root's install run wrote there).
  const ReachableProgram program(BIN_DIR "/cvsearch");
  const std::string blocks = m.path("run/corvina/users");
  std::filesystem::create_directories(blocks);
  ::chmod(blocks.c_str(), 01777);
  auto giveDataFolder = [&] {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m.dataFolder()))
      ASSERT_EQ(0, ::chown(entry.path().c_str(), 65534, 65534)) << entry.path();
    ASSERT_EQ(0, ::chown(m.dataFolder().c_str(), 65534, 65534));
  };

  for (const char* account : {"nobody", "WORKGROUP\\nobody"}) {
    SCOPED_TRACE(account);
    TestProcess install(program.path(), {"/INSTALL", std::string("/U:") + account, "/SILENT"},
                        m.path("install.out"));
    ASSERT_EQ(0, install.wait(20s)) << install.output();
    giveDataFolder();
    platform::Service service = OpenEngineService();
    EXPECT_EQ(account, service.queryConfig().account);

    service.start();
    ASSERT_TRUE(WaitForState(service, platform::kServiceRunning))
        << EngineMachine::ReadFile(m.logFile());
    const auto pid = static_cast<pid_t>(service.queryStatus().processId);
    const auto deadline = std::chrono::steady_clock::now() + test_time::Scaled(30s);
    while (m.Search("F=title&Q=jazz&M=0&B=1").body.find("Jazz") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(100ms);
    EXPECT_NE(std::string::npos, m.Search("F=title&Q=jazz&M=0&B=1").body.find("Jazz"));
    const std::string log = EngineMachine::ReadFile(m.logFile());
    EXPECT_NE(std::string::npos, log.find("Running as SERVICE")) << log;

    service.control(platform::kServiceControlPause);
    EXPECT_TRUE(WaitForState(service, platform::kServicePaused));
    service.control(platform::kServiceControlContinue);
    EXPECT_TRUE(WaitForState(service, platform::kServiceRunning));
    service.control(platform::kServiceControlStop);
    EXPECT_TRUE(WaitForState(service, platform::kServiceStopped, 5s));
    EXPECT_EQ(0u, service.queryStatus().win32ExitCode);
    // The next engine waits for this one to let its status block go.
    const auto gone = std::chrono::steady_clock::now() + test_time::Scaled(10s);
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < gone)
      std::this_thread::sleep_for(50ms);
    service.remove();
  }
}

// An engine that gives up because the library server cannot be reached
// ends as a failure, so that a service manager's restart-on-failure acts.
TEST_F(EngineService, AServiceWithoutItsServerStopsWithAFailure) {
  EngineMachine m;  // no server started
  m.WriteStandardAddin();
  ASSERT_EQ(0, m.Run({"/INSTALL"}).exitCode);
  platform::Service service = OpenEngineService();
  service.start();
  EXPECT_TRUE(WaitForState(service, platform::kServiceStopped, 60s))
      << EngineMachine::ReadFile(m.logFile());
  const platform::ServiceStatus stopped = service.queryStatus();
  EXPECT_EQ(static_cast<std::uint32_t>(platform::kErrorServiceSpecificError),
            stopped.win32ExitCode);
  EXPECT_EQ(1u, stopped.serviceSpecificExitCode);
  EXPECT_EQ(0, m.Run({"/UNINSTALL"}).exitCode);
}

}  // namespace
