/*
 * Keeps one process-wide service status record behind a mutex and sends it to the service manager
 * whenever a caller changes it. ServiceMain fills the record as start-pending, registers
 * ServiceHandler, publishes the handle with the running state, then blocks in RunEngine and
 * finally reports stopped. ServiceHandler sets a flag in the status block and moves the record to
 * a pending state. The run loop's ServiceRunLoopPass turns that state final once it reads the
 * flag. Installing, removing and the account check each open the service manager for their own
 * call.
 */
#include "ServiceHost.h"

#include <mutex>

#include "ServiceManager.h"
#include "StatusBlock.h"
#include "Text.h"
#include "cvsearch_main.h"
#include "qcCMDline.h"
#include "qcLog.h"
#include "qcSystemInfo.h"

namespace {

constexpr std::uint32_t kServiceTypeReported = 0x30;  // own- and shared-process bits
constexpr std::uint32_t kControlsAccepted =
    platform::kServiceAcceptStop | platform::kServiceAcceptPauseContinue;

std::mutex gStatusLock;  // guards gStatus and gStatusHandle
platform::ServiceStatus gStatus;
// Stays 0 until ServiceMain registers the handler, so a console engine's reports go to an empty
// handle.
platform::ServiceStatusHandle gStatusHandle = 0;
std::string gStatusText;  // the text last passed on; guarded by gStatusLock

// Sends the whole record; false (with the last error set) outside the
// service process. Call with gStatusLock held.
bool ReportStatusLocked() { return platform::setServiceStatus(gStatusHandle, gStatus); }

}  // namespace

std::string SwitchArg(const std::string& aSwitch) {
  std::string value = CMDline->SwitchValue(aSwitch, "");
  if (value.empty()) return {};
  return " \"/" + aSwitch + ":" + value + "\"";
}

std::string ServiceCommandLine() {
  std::string program = ExeFolder + "/" + ExeName;
  // Without quotes the service manager would split the program path at its first blank.
  if (program.find(' ') != std::string::npos) program = "\"" + program + "\"";
  return program + " /SILENT \"/I:" + AppIniFile + "\"" + SwitchArg("F") + SwitchArg("O");
}

void InstallService(bool aInstall) {
  auto manager = OSCall("OpenSCManager", [] {
    return platform::ServiceManager::open(MachineName, platform::kScManagerAllAccess);
  });
  if (!aInstall) {
    auto service = OSCall("OpenService", [&] {
      return manager.openService(kServiceName, platform::kServiceAllAccess);
    });
    OSCall("DeleteService", [&] { service.remove(); });
    return;
  }
  platform::ServiceConfig config;
  config.displayName = kServiceDisplayName;
  config.commandLine = ServiceCommandLine();
  config.serviceType = platform::kServiceWin32OwnProcess;
  config.startType = platform::kServiceAutoStart;
  config.errorControl = platform::kServiceErrorNormal;
  config.alias = kServiceAlias;
  std::string account = CMDline->SwitchValue("U", "");
  config.account = account.empty() ? platform::kLocalSystemAccount : account;
  std::string password = CMDline->SwitchValue("P", "");
  AppLog->Log(2, std::string("Installing ") + kServiceName + "   ( " + kServiceDisplayName + " )");
  OSCall("CreateService", [&] {
    manager.createService(kServiceName, config, password, platform::kServiceAllAccess);
  });
}

bool IsServiceAccount() {
  try {
    auto manager = platform::ServiceManager::open(MachineName, platform::kScManagerConnect);
    auto service = manager.openService(kServiceName, platform::kServiceQueryConfig);
    std::string account = service.queryConfig().account;
    // The process's user name carries no domain: compare the user part.
    account.erase(0, account.rfind('\\') + 1);
    if (account.empty() || platform::sameText(account, platform::kLocalSystemAccount))
      account = platform::kSystemUserName;
    return platform::sameText(UserName, account);
  } catch (const platform::OSError&) {
    return false;
  }
}

void ServiceMain(const std::vector<std::string>&) {
  {
    // The record is filled before the handler is registered, so a control arriving in between
    // changes a start-pending state.
    std::lock_guard lock(gStatusLock);
    gStatus = platform::ServiceStatus();
    gStatus.serviceType = kServiceTypeReported;
    gStatus.currentState = platform::kServiceStartPending;
    gStatus.controlsAccepted = kControlsAccepted;
  }
  // The wrapper keeps any exception from reaching the dispatcher's callback; a failed registration
  // raises through OSCall instead.
  platform::ServiceStatusHandle handle = OSCall("RegisterServiceCtrlHandler", [] {
    return platform::registerServiceCtrlHandler(kServiceName, [](std::uint32_t aControl) {
      try {
        ServiceHandler(aControl);
      } catch (const std::exception&) {
        // Already logged by RaiseOSError; the dispatcher has nobody to tell.
      }
    });
  });
  {
    std::lock_guard lock(gStatusLock);
    // The handle and the running state are published under one lock, so every report from here on
    // uses the real handle.
    gStatusHandle = handle;
    gStatus.currentState = platform::kServiceRunning;
    gStatus.checkPoint = 0;
    gStatus.waitHint = 0;
    if (!ReportStatusLocked()) RaiseOSError("SetServiceStatus");
  }
  // RunEngine runs without the lock, because the handler and each loop pass take it and would
  // block until the engine ended.
  const int exitCode = RunEngine();
  std::lock_guard lock(gStatusLock);
  // On exit code 0, win32ExitCode keeps what it held: 0 from the fresh record or from a stop
  // control.
  if (exitCode != 0) {
    // A failure, so that a manager's restart-on-failure sees it.
    gStatus.win32ExitCode = platform::kErrorServiceSpecificError;
    gStatus.serviceSpecificExitCode = static_cast<std::uint32_t>(exitCode);
  }
  gStatus.currentState = platform::kServiceStopped;
  ReportStatusLocked();
}

void ServiceHandler(std::uint32_t aControl) {
  auto setFlag = [](std::size_t aOffset, unsigned char aValue) {
    if (!StatusBlock.write(aOffset, &aValue, 1))
      RaiseOSError("MapViewOfFile", platform::kErrorInvalidHandle);
  };
  // The flag write and the state change happen under one lock, so ServiceRunLoopPass never sees
  // one without the other.
  std::lock_guard lock(gStatusLock);
  switch (aControl) {
    case platform::kServiceControlStop:
      setFlag(kStatusStopOffset, 1);
      gStatus.win32ExitCode = 0;
      gStatus.currentState = platform::kServiceStopPending;
      break;
    case platform::kServiceControlPause:
      setFlag(kStatusPauseOffset, 1);
      gStatus.currentState = platform::kServicePausePending;
      break;
    case platform::kServiceControlContinue:
      setFlag(kStatusPauseOffset, 0);
      gStatus.currentState = platform::kServiceContinuePending;
      break;
    // Any other control still reports the record, unchanged.
    default:
      break;
  }
  ReportStatusLocked();
}

void ServiceRunLoopPass(bool aPaused, bool aPauseChanged) {
  std::lock_guard lock(gStatusLock);
  // Example: a pause control sets state 6; the next pass reads flag 1, which differs from the
  // module's pause, so the state becomes 7. If the module was already paused, the check below
  // settles the pending state instead.
  if (aPauseChanged)
    gStatus.currentState = aPaused ? platform::kServicePaused : platform::kServiceRunning;
  if (aPaused && gStatus.currentState == platform::kServicePausePending)
    gStatus.currentState = platform::kServicePaused;
  if (!aPaused && gStatus.currentState == platform::kServiceContinuePending)
    gStatus.currentState = platform::kServiceRunning;
  ReportStatusLocked();
}

void ServiceReportText(const std::string& aText) {
  std::lock_guard lock(gStatusLock);
  // The run loop calls this every 100 ms pass, so an unchanged text is not resent. gStatusText
  // changes only on a successful send, so a failed text is tried again on the next pass.
  if (!gStatusHandle || aText == gStatusText) return;
  if (platform::setServiceStatusText(gStatusHandle, aText)) gStatusText = aText;
}

std::uint32_t ServiceCurrentState() {
  std::lock_guard lock(gStatusLock);
  return gStatus.currentState;
}
