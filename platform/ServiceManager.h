// The machine's service manager: a database of services, each a program run
// detached under an account and driven by controls (stop, pause, continue,
// interrogate) that its dispatcher delivers to the service's handler. The
// engine installs and removes its service here and runs inside it; the
// manager program starts, stops and queries it. Windows' service control
// manager is the model: the same states, controls, access rights and codes.
//
// Manager side: ServiceManager::open, then createService / openService; a
// Service handle queries, starts, controls and deletes. Service side (inside
// the process the manager started): startServiceCtrlDispatcher,
// registerServiceCtrlHandler, setServiceStatus.
//
// Files (service names are case-insensitive; folders use the lower-case name):
//   $CORVINA_ROOT/var/lib/corvina/services/  root's, mode 0755; refused when
//       another account may write to it
//     .lock          guard (root only, 0600): shared for queries and
//                    controls, exclusive for create, delete and start
//     <name>/config  the definition (0644; "Key=Value" lines, replaced
//                    atomically; no password is stored)
//     <name>/deleted marks a service deleted while running; it goes when its
//                    process has ended
//   $CORVINA_ROOT/run/corvina/services/<name>/  root's (0755), made anew by
//       each start:
//     process.lock  (0600) locked by the service process for its whole life;
//                   no lock means the process has ended (also after SIGKILL)
//     pid           (0644) the service process id and its start time, written
//                   by the starter
//     service/      owned by the service's account (0755):
//       status      (0644) the last status the service reported, replaced
//                   atomically
//       control     the dispatcher's Unix socket (0600); root talks to it only
//                   when the listening process is the recorded service process
// Root reads nothing there through a link or from a FIFO, and removes the
// folders without following links.
//
// Starting runs the configured command line (blanks separate arguments,
// double quotes group them and are removed; the program path is used as
// given, so it should be absolute) as a new session with standard input and
// output on /dev/null and no other descriptor of the starter's, in "/", with
// the starter's environment plus kServiceNameEnv, and for "LocalSystem" as
// root with kServiceAccountEnv set to "SYSTEM". Any other account ("user",
// ".\user" or "DOMAIN\user"; the part after the last backslash names the
// local user) runs under that user's ids and groups, with HOME, USER and
// LOGNAME set for it; root needs no password for that, so passwords are
// accepted and discarded. The start type is recorded; nothing starts services
// at boot.
//
// Where systemd runs the machine (SystemdServices.h), the same calls drive
// systemd instead of the files above: a service is a unit, created enabled for
// an automatic start type so that it starts at boot; start and stop are
// systemd's; pause, continue and interrogate still reach the handler through
// the control socket; the status combines systemd's state with the service's
// last report, which the dispatcher also passes on through sd_notify. Deleting
// stops the service first and removes it at once. The rights and codes below
// hold for both.
//
// Access: root is granted every right. Other users may connect to the manager
// and query a service's configuration and status, nothing else; asking for
// more fails with 5 (access denied) when opening, as does using a handle for
// an operation its rights do not cover.
//
// Deleting a running service marks it for deletion, as on Windows: it can
// still be queried and stopped, starting it or creating or deleting its name
// fails with 1072 until its process has ended, and then it is gone.
//
// Errors: OSError named after the Windows call ("OpenSCManager",
// "CreateService", "OpenService", "DeleteService", "StartService",
// "ControlService", "QueryServiceStatus", "QueryServiceConfig",
// "StartServiceCtrlDispatcher", "RegisterServiceCtrlHandler") with the
// Windows code: 1060 no such service, 1073 exists, 1056 already running,
// 1062 not started, 1052 control not accepted, 1061 cannot take controls now,
// 1063 not started by the manager, 123 invalid name, 5 access denied.
//
// Thread-safety: handles may be used from any thread, one call at a time per
// handle. The service-side functions may be called from any thread of the
// service process; the handler always runs on the dispatcher's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Access rights to the manager.
inline constexpr std::uint32_t kScManagerConnect = 0x0001;
inline constexpr std::uint32_t kScManagerCreateService = 0x0002;
inline constexpr std::uint32_t kScManagerEnumerateService = 0x0004;
inline constexpr std::uint32_t kScManagerAllAccess = 0xF003F;

// Access rights to a service.
inline constexpr std::uint32_t kServiceQueryConfig = 0x0001;
inline constexpr std::uint32_t kServiceChangeConfig = 0x0002;
inline constexpr std::uint32_t kServiceQueryStatus = 0x0004;
inline constexpr std::uint32_t kServiceStart = 0x0010;
inline constexpr std::uint32_t kServiceStop = 0x0020;
inline constexpr std::uint32_t kServicePauseContinue = 0x0040;
inline constexpr std::uint32_t kServiceInterrogate = 0x0080;
inline constexpr std::uint32_t kServiceDelete = 0x10000;
inline constexpr std::uint32_t kServiceAllAccess = 0xF01FF;

// Service types, start types and error control.
inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr std::uint32_t kServiceWin32ShareProcess = 0x20;
inline constexpr std::uint32_t kServiceAutoStart = 2;
inline constexpr std::uint32_t kServiceDemandStart = 3;
inline constexpr std::uint32_t kServiceDisabled = 4;
inline constexpr std::uint32_t kServiceErrorNormal = 1;

// States.
inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;
inline constexpr std::uint32_t kServiceContinuePending = 5;
inline constexpr std::uint32_t kServicePausePending = 6;
inline constexpr std::uint32_t kServicePaused = 7;

// Controls, and the bits of controlsAccepted that admit them.
inline constexpr std::uint32_t kServiceControlStop = 1;
inline constexpr std::uint32_t kServiceControlPause = 2;
inline constexpr std::uint32_t kServiceControlContinue = 3;
inline constexpr std::uint32_t kServiceControlInterrogate = 4;
inline constexpr std::uint32_t kServiceAcceptStop = 1;
inline constexpr std::uint32_t kServiceAcceptPauseContinue = 2;

// The account name that runs a service as root, and the environment markers
// of a started service process: kServiceNameEnv holds the service name;
// kServiceAccountEnv is "SYSTEM" in a process started as "LocalSystem", so
// that the process (running as root) reads its user name as "SYSTEM".
inline constexpr char kLocalSystemAccount[] = "LocalSystem";
inline constexpr char kServiceNameEnv[] = "CORVINA_SERVICE_NAME";
inline constexpr char kServiceAccountEnv[] = "CORVINA_SERVICE_ACCOUNT";
inline constexpr char kSystemUserName[] = "SYSTEM";

struct ServiceStatus {
  std::uint32_t serviceType = kServiceWin32OwnProcess;
  std::uint32_t currentState = kServiceStopped;
  std::uint32_t controlsAccepted = 0;
  std::uint32_t win32ExitCode = 0;
  std::uint32_t serviceSpecificExitCode = 0;
  std::uint32_t checkPoint = 0;
  std::uint32_t waitHint = 0;   // milliseconds
  std::uint32_t processId = 0;  // filled by queries; ignored by setServiceStatus
};

struct ServiceConfig {
  std::string displayName;
  std::string account = kLocalSystemAccount;  // empty means "LocalSystem"
  std::string commandLine;
  std::uint32_t serviceType = kServiceWin32OwnProcess;
  std::uint32_t startType = kServiceAutoStart;
  std::uint32_t errorControl = kServiceErrorNormal;
  // A second name the service answers to where the machine's service manager
  // has such names (systemd: an alias of the unit, present while it is
  // enabled); not recorded elsewhere.
  std::string alias;
};

// An open service, with the rights it was opened with.
class Service {
 public:
  const std::string& name() const { return name_; }

  // The definition. Throws OSError("QueryServiceConfig").
  ServiceConfig queryConfig() const;

  // The current status; a service whose process has ended reads stopped (1),
  // with exit code 1067 when it ended without reporting stopped.
  // Throws OSError("QueryServiceStatus").
  ServiceStatus queryStatus() const;

  // Starts the service's process and returns once it runs (state 2 until the
  // service reports otherwise). The process of a service that has reported
  // stopped is given up to 10 s to end first. Throws OSError("StartService"): 1056 when it
  // is already active, 2 / 5 / 193 when the program cannot be executed, 1069
  // when its account is unknown, 1058 when disabled.
  void start() const;

  // Delivers a control to the service's handler and returns the status after
  // it. Throws OSError("ControlService").
  ServiceStatus control(std::uint32_t control) const;

  // Deletes the service, or marks a running one for deletion.
  // Throws OSError("DeleteService").
  void remove() const;

 private:
  friend class ServiceManager;
  ServiceStatus controlUnit(std::uint32_t control) const;
  Service(std::string name, std::string folderName, std::uint32_t access)
      : name_(std::move(name)), folderName_(std::move(folderName)), access_(access) {}
  std::string name_;
  std::string folderName_;
  std::uint32_t access_;
};

// A connection to the machine's service manager.
class ServiceManager {
 public:
  // Connects to the service manager of `machine` (empty, "." or this
  // computer's name; any other name fails with 1722).
  // Throws OSError("OpenSCManager").
  static ServiceManager open(const std::string& machine, std::uint32_t access);

  // Adds a service. Throws OSError("CreateService"): 1073 when the name is
  // taken, 1057 when the account does not exist, 123 for an invalid name
  // (empty, over 256 characters, "/", "\" or control characters, "." first),
  // 87 for a line break in a value.
  Service createService(const std::string& name, const ServiceConfig& config,
                        const std::string& password, std::uint32_t access) const;

  // Opens a service. Throws OSError("OpenService"): 1060 when there is none.
  Service openService(const std::string& name, std::uint32_t access) const;

  // The folder of the service database.
  static std::string databaseFolder();

 private:
  explicit ServiceManager(std::uint32_t access) : access_(access) {}
  std::uint32_t access_;
};

// Service side. The status handle a registered handler gets; 0 means none.
using ServiceStatusHandle = std::uint64_t;
using ServiceMainFunction = std::function<void(const std::vector<std::string>& args)>;
using ServiceHandlerFunction = std::function<void(std::uint32_t control)>;

// Runs the service in this process: calls serviceMain on a new thread with the
// arguments {the name the service was started as}, delivers controls to the registered handler on
// the calling thread, and returns once serviceMain has returned (reporting
// stopped for it if it did not). An exception leaving serviceMain is reported
// as stopped with exit code 1064 and rethrown here. Throws
// OSError("StartServiceCtrlDispatcher", 1063) in a process the service
// manager did not start as a service. As for a Windows process that runs one
// service, `name` is not checked against the started service's name.
void startServiceCtrlDispatcher(const std::string& name, const ServiceMainFunction& serviceMain);

// Registers the control handler of the dispatched service. Throws
// OSError("RegisterServiceCtrlHandler"): 1063 when no dispatcher runs in this
// process, 1060 for another service's name.
ServiceStatusHandle registerServiceCtrlHandler(const std::string& name,
                                               ServiceHandlerFunction handler);

// Sets the service's one-line status text where the machine's service manager
// shows one (systemd); without it the text goes nowhere. Returns false with
// lastError() set (6) for a handle that is not the dispatched service's.
bool setServiceStatusText(ServiceStatusHandle handle, const std::string& text);

// Publishes a status at once. Returns false with lastError() set (6 for a
// handle that is not the dispatched service's) when it cannot.
bool setServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status);

}  // namespace platform
