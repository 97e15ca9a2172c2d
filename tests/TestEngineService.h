// The engine's service stand-in for the manager's tests: the test service
// program installed through the service layer as "QX8_CVFservice" in the
// current machine root (TempMachineRoot). Only root may install services;
// callers skip their tests otherwise. A service process still alive when the
// object goes is killed, so a failed test leaves nothing behind.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "OSError.h"
#include "ServiceManager.h"
#include "TestTime.h"

class TestEngineService {
 public:
  static constexpr char kName[] = "QX8_CVFservice";

  static bool CanInstall() { return ::geteuid() == 0; }

  // Installs the test service with the extra arguments `arguments` (each
  // starting with a blank).
  explicit TestEngineService(const std::string& arguments = "")
      : manager_(platform::ServiceManager::open("", platform::kScManagerAllAccess)) {
    platform::ServiceConfig config;
    config.displayName = "ClickView";
    config.commandLine = "\"" + std::string(BIN_DIR) + "/corvina-test-service\"" + arguments;
    manager_.createService(kName, config, "", platform::kServiceAllAccess);
  }
  ~TestEngineService() {
    try {
      std::uint32_t pid = service().queryStatus().processId;
      if (pid) ::kill(static_cast<pid_t>(pid), SIGKILL);
    } catch (const platform::OSError&) {
    }
  }
  TestEngineService(const TestEngineService&) = delete;
  TestEngineService& operator=(const TestEngineService&) = delete;

  platform::Service service() const {
    return manager_.openService(kName, platform::kServiceAllAccess);
  }
  platform::ServiceStatus status() const { return service().queryStatus(); }

  // Queries until the service reads `state`, for at most 10 s (scaled);
  // returns the last status read.
  platform::ServiceStatus waitFor(std::uint32_t state) const {
    const auto deadline =
        std::chrono::steady_clock::now() + test_time::Scaled(std::chrono::seconds(10));
    platform::ServiceStatus last = status();
    while (last.currentState != state && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      last = status();
    }
    return last;
  }

 private:
  platform::ServiceManager manager_;
};
