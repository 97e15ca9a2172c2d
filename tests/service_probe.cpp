// A small program for the end-to-end tests that run on a machine of their own
// (a throwaway systemd): it calls the manager's service control helpers and
// the service manager on the machine it runs on and prints what they return.
//
//   service_probe status NAME          "<state> <text>"
//   service_probe start|stop NAME      "1" or "0" (the helper's result)
//   service_probe control NAME CODE    "<state after the control>" or "error <code>"
//   service_probe config NAME          "<account>|<start type>|<command line>"
//   service_probe exit NAME            "<exit code> <service-specific exit code>"
//
// Exit code 0 once the call was made, 2 for a wrong command line.
#include <cstdlib>
#include <iostream>
#include <string>

#include "OSError.h"
#include "ServiceControl.h"
#include "ServiceManager.h"

namespace {

int Control(const std::string& aService, std::uint32_t aControl) {
  try {
    auto manager = platform::ServiceManager::open("", platform::kScManagerConnect);
    auto service = manager.openService(aService, platform::kServiceAllAccess);
    std::cout << service.control(aControl).currentState << "\n";
  } catch (const platform::OSError& e) {
    std::cout << "error " << e.code() << "\n";
  }
  return 0;
}

int Config(const std::string& aService) {
  try {
    auto manager = platform::ServiceManager::open("", platform::kScManagerConnect);
    auto config = manager.openService(aService, platform::kServiceQueryConfig).queryConfig();
    std::cout << config.account << "|" << config.startType << "|" << config.commandLine << "\n";
  } catch (const platform::OSError& e) {
    std::cout << "error " << e.code() << "\n";
  }
  return 0;
}

int ExitCodes(const std::string& aService) {
  try {
    auto manager = platform::ServiceManager::open("", platform::kScManagerConnect);
    auto status = manager.openService(aService, platform::kServiceQueryStatus).queryStatus();
    std::cout << status.win32ExitCode << " " << status.serviceSpecificExitCode << "\n";
  } catch (const platform::OSError& e) {
    std::cout << "error " << e.code() << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string command = argv[1], service = argv[2];
  if (command == "status") {
    std::string text;
    const std::uint32_t state = ServiceStatusText("", service, text);
    std::cout << state << " " << text << "\n";
  } else if (command == "start") {
    std::cout << ServiceStart("", service) << "\n";
  } else if (command == "stop") {
    std::cout << ServiceStop("", service) << "\n";
  } else if (command == "control" && argc == 4) {
    return Control(service, static_cast<std::uint32_t>(std::atoi(argv[3])));
  } else if (command == "config") {
    return Config(service);
  } else if (command == "exit") {
    return ExitCodes(service);
  } else {
    return 2;
  }
  return 0;
}
