// The manager side of the service manager: the database operations and the
// start of a service process. The dispatcher is in ServiceDispatcher.cpp.
#include "ServiceManager.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "Accounts.h"
#include "MachineRoot.h"
#include "OSError.h"
#include "ServiceStore.h"
#include "SystemdServices.h"
#include "Text.h"

// The starter's environment, copied into the service's minus the entries prepareLaunch sets
// itself.
extern char** environ;

namespace platform {

namespace store = servicestore;

namespace {

constexpr std::uint32_t kStandardReadControl = 0x20000;
// The only manager rights a caller whose effective uid is not 0 may request; open refuses a
// request with any other bit.
constexpr std::uint32_t kUserManagerRights =
    kScManagerConnect | kScManagerEnumerateService | 0x0010 | kStandardReadControl;
// The same limit for service handles opened by callers whose effective uid is not 0.
constexpr std::uint32_t kUserServiceRights =
    kServiceQueryConfig | kServiceQueryStatus | 0x0008 | kStandardReadControl;
// The limit on each wait for reply bytes in sendControl before it fails with
// kErrorServiceRequestTimeout.
constexpr int kControlTimeoutSeconds = 30;
// How long a start waits for the process of a service that reported stopped.
constexpr int kStoppedExitWaitMs = 10000;

void requireRight(std::uint32_t granted, std::uint32_t needed, const char* call) {
  // Every bit of needed must be granted; one missing bit denies access.
  if ((granted & needed) != needed) throw OSError(call, kErrorAccessDenied);
}

bool isLocalMachine(const std::string& machine) {
  if (machine.empty() || machine == "." || sameText(machine, "localhost")) return true;
  // One byte more than HOST_NAME_MAX, and a gethostname limited to one byte less, keep the buffer
  // NUL-terminated even if the name is cut.
  char host[HOST_NAME_MAX + 1] = {};
  ::gethostname(host, sizeof host - 1);
  // A leading double backslash is dropped, so "\\host" and "host" match the host name alike,
  // without regard to case.
  std::string name = machine.rfind("\\\\", 0) == 0 ? machine.substr(2) : machine;
  return sameText(name, host);
}

bool isLocalSystem(const std::string& account) {
  return account.empty() || sameText(account, kLocalSystemAccount) ||
         sameText(account, ".\\LocalSystem");
}

// The local user an account names: "user", ".\user" or "DOMAIN\user".
std::optional<UserAccount> accountUser(const std::string& account) {
  // LocalSystem maps to uid 0.
  if (isLocalSystem(account)) return findUser(0u);
  // Only the part after the last backslash is looked up; with no backslash rfind gives npos, npos
  // + 1 is 0, and the whole name is used.
  return findUser(account.substr(account.rfind('\\') + 1));
}

bool hasLineBreak(const std::string& value) {
  // Used to refuse CR or LF in the configuration strings before they are stored or turned into a
  // unit.
  return value.find_first_of("\r\n") != std::string::npos;
}

// Splits a command line: blanks separate arguments, double quotes group
// blanks into one and are dropped ("" alone is an empty argument).
std::vector<std::string> splitCommandLine(const std::string& line) {
  std::vector<std::string> args;
  std::string current;
  bool quoted = false, inArgument = false;
  for (char c : line) {
    if (c == '"') {
      // A quote toggles grouping and also marks an argument as begun, so a "b c" "" gives three
      // arguments: a, then b c, then an empty one; x"y z" gives one argument, xy z. There are no
      // backslash escapes.
      quoted = !quoted;
      inArgument = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inArgument) args.push_back(std::move(current));
      current.clear();
      inArgument = false;
    } else {
      current += c;
      inArgument = true;
    }
  }
  // The last argument has no trailing blank to end it.
  if (inArgument) args.push_back(std::move(current));
  return args;
}

// Everything a new service process needs, prepared before forking so that
// the child only makes system calls.
struct Launch {
  std::vector<std::string> args;
  std::vector<std::string> environment;
  // The account's supplementary groups, for setgroups in the child.
  std::vector<gid_t> groups;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string lockPath;
};

Launch prepareLaunch(const std::string& serviceName, const ServiceConfig& config,
                     const UserAccount& user, const std::string& folder) {
  Launch launch;
  launch.args = splitCommandLine(config.commandLine);
  launch.uid = user.uid;
  launch.gid = user.gid;
  // When 64 entries are too few, getgrouplist fails and stores the real count, so the second call
  // gets a vector large enough.
  int count = 64;
  launch.groups.resize(static_cast<std::size_t>(count));
  if (::getgrouplist(user.name.c_str(), user.gid, launch.groups.data(), &count) < 0) {
    launch.groups.resize(static_cast<std::size_t>(count));
    ::getgrouplist(user.name.c_str(), user.gid, launch.groups.data(), &count);
  }
  // Trimmed to the number of groups actually stored.
  launch.groups.resize(static_cast<std::size_t>(count));
  launch.lockPath = store::processLockPath(folder);

  const bool system = isLocalSystem(config.account);
  // Variables the service must see with its own values are dropped from the inherited set and
  // appended afresh below, so no name reaches the child twice.
  auto replaced = [](const std::string& entry) {
    for (const char* key : {kServiceNameEnv, kServiceAccountEnv, "HOME", "USER", "LOGNAME"})
      if (entry.rfind(std::string(key) + "=", 0) == 0) return true;
    return false;
  };
  for (char** entry = environ; *entry; ++entry)
    if (!replaced(*entry)) launch.environment.emplace_back(*entry);
  launch.environment.push_back(std::string(kServiceNameEnv) + "=" + serviceName);
  // The account variable is set only for LocalSystem services; for the others it is absent, since
  // any inherited value was dropped above.
  if (system) launch.environment.push_back(std::string(kServiceAccountEnv) + "=" + kSystemUserName);
  launch.environment.push_back("HOME=" + user.home);
  launch.environment.push_back("USER=" + user.name);
  launch.environment.push_back("LOGNAME=" + user.name);
  return launch;
}

// A nullptr-ended array of pointers into the strings, as execve expects; it stays valid only while
// the strings are unchanged.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// What the two child processes tell the starter through a pipe.
struct LaunchReport {
  std::int32_t kind;  // kReportPid or kReportErrno
  std::int32_t value;
};
constexpr std::int32_t kReportPid = 1;
constexpr std::int32_t kReportErrno = 2;

// Each record is eight bytes, small enough that a pipe write does not split it, so the reader sees
// whole records.
void report(int fd, std::int32_t kind, std::int32_t value) {
  LaunchReport message{kind, value};
  (void)!::write(fd, &message, sizeof message);
}

// The service process, between fork and exec: system calls only.
[[noreturn]] void becomeService(const Launch& launch, char* const* argv, char* const* envp,
                                int reportFd) {
  ::setsid();
  // The service gets no terminal: all three standard streams point at /dev/null.
  int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    for (int target = 0; target <= 2; ++target) ::dup2(null, target);
    if (null > 2) ::close(null);
  }
  // Nothing of the starter's is inherited but the report pipe (closed by exec).
  if (reportFd > 3) ::close_range(3, static_cast<unsigned>(reportFd) - 1, 0);
  ::close_range(static_cast<unsigned>(reportFd) + 1, ~0U, 0);
  // Held across exec, for life.
  int lock = ::open(launch.lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  // The order matters: the lock is taken and the groups and gid are set while still root, and
  // setuid comes last, after which they could no longer be changed. The exclusive non-blocking
  // lock fails if another process holds it, and the descriptor has no close-on-exec flag, so the
  // program keeps the lock. Any failure reports errno and exits with 127.
  if (null < 0 || lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0 || ::chdir("/") != 0 ||
      ::setgroups(launch.groups.size(), launch.groups.data()) != 0 || ::setgid(launch.gid) != 0 ||
      ::setuid(launch.uid) != 0) {
    report(reportFd, kReportErrno, errno);
    ::_exit(127);
  }
  // Signal handlers and the signal mask are inherited from the starter; resetting them gives the
  // program the defaults. The error sigaction returns for SIGKILL and SIGSTOP is ignored.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(argv[0], argv, envp);
  // Reached only when exec failed. On success the close-on-exec write end closes instead, and the
  // starter sees that as the end of reports.
  report(reportFd, kReportErrno, errno);
  ::_exit(127);
}

// Starts the service process detached (through an intermediate child, so it
// is nobody's child here) and returns its pid once it has executed its
// program. Throws OSError("StartService") when it cannot.
pid_t spawnDetached(Launch& launch) {
  constexpr char kCall[] = "StartService";
  // An empty command line or an empty first argument is file-not-found; argv[0] is used as the
  // program path as it stands, since execve does no PATH search.
  if (launch.args.empty() || launch.args[0].empty()) throw OSError(kCall, kErrorFileNotFound);
  std::vector<char*> argv = pointers(launch.args);
  std::vector<char*> envp = pointers(launch.environment);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw OSError::fromErrno(kCall, errno);
  // Above the standard streams, which the service process replaces.
  for (int& fd : pipeFds)
    if (fd <= 2) {
      // If the starter had a standard stream closed, a pipe end may get descriptor 0 to 2, which
      // becomeService overwrites with /dev/null, so it is moved to 3 or above; a failed move
      // leaves -1, refused below.
      int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      ::close(fd);
      fd = high;
    }
  UniqueFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
  if (!readEnd || !writeEnd) throw OSError::fromErrno(kCall, errno);

  // Double fork: the intermediate child forks the service and exits at once, so the service is
  // reparented and never becomes a child of this process.
  pid_t intermediate = ::fork();
  if (intermediate < 0) throw OSError::fromErrno(kCall, errno);
  if (intermediate == 0) {
    pid_t service = ::fork();
    if (service == 0) becomeService(launch, argv.data(), envp.data(), writeEnd.get());
    if (service < 0)
      report(writeEnd.get(), kReportErrno, errno);
    else
      report(writeEnd.get(), kReportPid, service);
    ::_exit(0);
  }
  // The starter closes its own write end, so that read sees end-of-file once the intermediate has
  // exited and the service has exec'd or exited.
  writeEnd.reset();
  while (::waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_t pid = 0;
  int failure = 0;
  LaunchReport message;
  ssize_t n;
  // Reads to end-of-file: a pid or fork errno record from the intermediate, then an errno record
  // if the service failed at or before exec. A short or failed read ends the loop.
  while ((n = ::read(readEnd.get(), &message, sizeof message)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n != sizeof message) break;
    if (message.kind == kReportPid) pid = message.value;
    if (message.kind == kReportErrno) failure = message.value;
  }
  // A reported errno wins over a reported pid, because that pid belongs to a child that exited
  // with 127.
  if (failure != 0) throw OSError::fromErrno(kCall, failure);
  // No usable record at all, for example when the intermediate died, becomes an errno-based ECHILD
  // code.
  if (pid <= 0) throw OSError(kCall, kErrorFromErrno | ECHILD);
  return pid;
}

// True when the process listening on the connected socket is the service
// process: the service account may have put anything at the socket's name.
bool peerIsService(int fd, std::uint32_t servicePid) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // A recorded pid of 0 never matches, so a service with no pid on record refuses controls.
  return servicePid != 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
         static_cast<std::uint32_t>(peer.pid) == servicePid;
}

// Sends one control to the dispatcher of the service process and reads its
// reply.
ServiceStatus sendControl(const std::string& folder, std::uint32_t control,
                          std::uint32_t servicePid) {
  constexpr char kCall[] = "ControlService";
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw OSError::fromErrno(kCall, errno);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = store::controlSocketPath(folder);
  if (path.size() >= sizeof address.sun_path) throw OSError(kCall, kErrorFilenameTooLong);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // No dispatcher listening yet, or any more.
    if (errno == ENOENT || errno == ECONNREFUSED)
      throw OSError(kCall, kErrorServiceCannotAcceptCtrl);
    throw OSError::fromErrno(kCall, errno);
  }
  // The peer is checked before sending, so the control word never goes to another process bound at
  // that name.
  if (!peerIsService(fd.get(), servicePid)) throw OSError(kCall, kErrorServiceCannotAcceptCtrl);
  if (::send(fd.get(), &control, sizeof control, MSG_NOSIGNAL) != sizeof control)
    throw OSError::fromErrno(kCall, errno);

  struct {
    std::int32_t result;
    ServiceStatus status;
  } reply{};
  std::size_t got = 0;
  auto* bytes = reinterpret_cast<char*>(&reply);
  while (got < sizeof reply) {
    pollfd wait{fd.get(), POLLIN, 0};
    // Each wait for more bytes has its own 30 second limit, so a reply that arrives in pieces can
    // take longer in total.
    int ready = ::poll(&wait, 1, kControlTimeoutSeconds * 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) throw OSError(kCall, kErrorServiceRequestTimeout);
    ssize_t n = ::recv(fd.get(), bytes + got, sizeof reply - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw OSError(kCall, kErrorServiceCannotAcceptCtrl);  // went away meanwhile
    got += static_cast<std::size_t>(n);
  }
  // A nonzero result from the dispatcher, either no handler or a handler that threw, becomes the
  // thrown code.
  if (reply.result != 0) throw OSError(kCall, reply.result);
  return reply.status;
}

std::uint32_t rightForControl(std::uint32_t control) {
  // Maps a control to the right it needs. Since it runs as an argument of requireRight, any other
  // control fails as an invalid parameter before rights are checked.
  switch (control) {
    case kServiceControlStop:
      return kServiceStop;
    case kServiceControlPause:
    case kServiceControlContinue:
      return kServicePauseContinue;
    case kServiceControlInterrogate:
      return kServiceInterrogate;
    default:
      throw OSError("ControlService", kErrorInvalidParameter);
  }
}

// Whether the service's state admits the control now.
void checkControlAccepted(const ServiceStatus& status, std::uint32_t control) {
  constexpr char kCall[] = "ControlService";
  // Checked in order: a stopped service refuses every control; interrogate passes in any other
  // state, pending ones included; stop, pause and continue also need a settled state and the
  // matching accept bit. For example, stop while StartPending gives kErrorServiceCannotAcceptCtrl.
  if (status.currentState == kServiceStopped) throw OSError(kCall, kErrorServiceNotActive);
  if (control == kServiceControlInterrogate) return;
  if (status.currentState == kServiceStartPending || status.currentState == kServiceStopPending)
    throw OSError(kCall, kErrorServiceCannotAcceptCtrl);
  std::uint32_t bit =
      control == kServiceControlStop ? kServiceAcceptStop : kServiceAcceptPauseContinue;
  if (!(status.controlsAccepted & bit)) throw OSError(kCall, kErrorInvalidServiceControl);
}

// A definition that is marked deleted and whose service has stopped is gone.
bool goneAfterDeletion(const std::string& folder) {
  // Purging is lazy: whichever operation next finds a marked definition with no active service
  // removes it. Every caller here holds the database guard with true.
  if (!store::markedForDeletion(folder) || store::serviceActive(folder)) return false;
  store::purge(folder);
  return true;
}

}  // namespace

ServiceManager ServiceManager::open(const std::string& machine, std::uint32_t access) {
  if (!isLocalMachine(machine)) throw OSError("OpenSCManager", kErrorRemoteUnavailable);
  // Root may request any rights; other callers only those in kUserManagerRights.
  if (::geteuid() != 0 && (access & ~kUserManagerRights))
    throw OSError("OpenSCManager", kErrorAccessDenied);
  return ServiceManager(access);
}

std::string ServiceManager::databaseFolder() { return store::databaseFolder(); }

// The password is not used: the service runs as the local user the account names.
Service ServiceManager::createService(const std::string& name, const ServiceConfig& config,
                                      const std::string& /*password*/, std::uint32_t access) const {
  constexpr char kCall[] = "CreateService";
  requireRight(access_, kScManagerCreateService, kCall);
  if (!store::validName(name)) throw OSError(kCall, kErrorInvalidName);
  if (hasLineBreak(config.displayName) || hasLineBreak(config.account) ||
      hasLineBreak(config.commandLine))
    throw OSError(kCall, kErrorInvalidParameter);
  std::optional<UserAccount> user = accountUser(config.account);
  // The account must name an existing local user before anything is written.
  if (!user) throw OSError(kCall, kErrorInvalidServiceAccount);
  if (systemd::inUse()) {
    systemd::createUnit(name, config, *user, splitCommandLine(config.commandLine), kCall);
    // The folder name is derived the same way under systemd, so controls can still reach the
    // dispatcher's socket.
    return Service(name, store::folderName(name), access);
  }

  const std::string folder = store::folderName(name);
  store::DatabaseGuard guard(true, kCall);
  // An existing definition blocks creation unless it was marked deleted and its service has
  // stopped, in which case goneAfterDeletion purged it and the name is free again; a marked one
  // still running gives kErrorServiceMarkedForDelete.
  if (store::readDefinition(folder) && !goneAfterDeletion(folder))
    throw OSError(kCall, store::markedForDeletion(folder) ? kErrorServiceMarkedForDelete
                                                          : kErrorServiceExists);
  store::Definition definition{name, config};
  // Every spelling that isLocalSystem accepts, empty included, is stored as kLocalSystemAccount.
  if (isLocalSystem(config.account)) definition.config.account = kLocalSystemAccount;
  store::writeDefinition(folder, definition, kCall);
  return Service(name, folder, access);
}

Service ServiceManager::openService(const std::string& name, std::uint32_t access) const {
  constexpr char kCall[] = "OpenService";
  if (!store::validName(name)) throw OSError(kCall, kErrorInvalidName);
  if (::geteuid() != 0 && (access & ~kUserServiceRights)) throw OSError(kCall, kErrorAccessDenied);
  if (systemd::inUse()) {
    std::optional<std::string> unit = systemd::findUnit(name, kCall);
    if (!unit) throw OSError(kCall, kErrorServiceDoesNotExist);
    // The unit name systemd found is used as the service name from here on.
    return Service(*unit, store::folderName(*unit), access);
  }
  const std::string folder = store::folderName(name);
  // Taken with true although this only opens, because goneAfterDeletion may purge the definition.
  store::DatabaseGuard guard(true, kCall);
  std::optional<store::Definition> definition = store::readDefinition(folder);
  // A definition marked deleted whose service has stopped is purged here and reported missing.
  if (!definition || goneAfterDeletion(folder)) throw OSError(kCall, kErrorServiceDoesNotExist);
  return Service(definition->name, folder, access);
}

ServiceConfig Service::queryConfig() const {
  constexpr char kCall[] = "QueryServiceConfig";
  requireRight(access_, kServiceQueryConfig, kCall);
  if (systemd::inUse()) return systemd::unitConfig(name_, kCall);
  // Queries pass false to the guard; the operations that may change or purge definitions pass
  // true.
  store::DatabaseGuard guard(false, kCall);
  std::optional<store::Definition> definition = store::readDefinition(folderName_);
  if (!definition) throw OSError(kCall, kErrorServiceDoesNotExist);
  return definition->config;
}

ServiceStatus Service::queryStatus() const {
  constexpr char kCall[] = "QueryServiceStatus";
  requireRight(access_, kServiceQueryStatus, kCall);
  if (systemd::inUse()) return systemd::unitStatus(name_, folderName_, kCall);
  store::DatabaseGuard guard(false, kCall);
  return store::currentStatus(folderName_);
}

void Service::start() const {
  constexpr char kCall[] = "StartService";
  requireRight(access_, kServiceStart, kCall);
  if (systemd::inUse()) return systemd::startUnit(name_, kCall);
  store::DatabaseGuard guard(true, kCall);
  std::optional<store::Definition> definition = store::readDefinition(folderName_);
  if (!definition || goneAfterDeletion(folderName_))
    throw OSError(kCall, kErrorServiceDoesNotExist);
  // A service that is marked for deletion but still running cannot be started.
  if (store::markedForDeletion(folderName_)) throw OSError(kCall, kErrorServiceMarkedForDelete);
  if (definition->config.startType == kServiceDisabled) throw OSError(kCall, kErrorServiceDisabled);
  // Starts only when no instance is active and any process of a stopped instance ends within 10
  // seconds; otherwise the service counts as already running.
  if (store::serviceActive(folderName_) ||
      !store::waitForProcessEnd(folderName_, kStoppedExitWaitMs))
    throw OSError(kCall, kErrorServiceAlreadyRunning);
  std::optional<UserAccount> user = accountUser(definition->config.account);
  if (!user) throw OSError(kCall, kErrorServiceLogonFailed);

  // The runtime folder is prepared with the service user's uid and gid before the first status is
  // written.
  store::prepareRuntimeFolder(folderName_, user->uid, user->gid, kCall);
  ServiceStatus starting;
  starting.serviceType = definition->config.serviceType;
  starting.currentState = kServiceStartPending;
  // StartPending is recorded before the fork, so a query made during startup sees a pending start.
  if (!store::writeStatus(folderName_, starting)) throw OSError::fromErrno(kCall, errno);
  Launch launch = prepareLaunch(definition->name, definition->config, *user, folderName_);
  try {
    pid_t pid = spawnDetached(launch);
    store::writeProcessId(folderName_, static_cast<std::uint32_t>(pid), kCall);
  } catch (const OSError&) {
    store::removeRuntimeFolder(folderName_);
    throw;
  }
}

ServiceStatus Service::control(std::uint32_t control) const {
  requireRight(access_, rightForControl(control), "ControlService");
  if (systemd::inUse()) return controlUnit(control);
  std::uint32_t pid;
  {
    store::DatabaseGuard guard(false, "ControlService");
    ServiceStatus status = store::currentStatus(folderName_);
    checkControlAccepted(status, control);
    // The status is read under the guard, but the control is sent after the guard is released, so
    // a slow handler cannot hold the database during the reply wait.
    pid = status.processId;
  }
  ServiceStatus status = sendControl(folderName_, control, pid);
  // processId is set to the pid that passed the peer check.
  status.processId = pid;
  return status;
}

// Under systemd a stop is systemd's own; the other controls go to the handler.
ServiceStatus Service::controlUnit(std::uint32_t control) const {
  constexpr char kCall[] = "ControlService";
  ServiceStatus status = systemd::unitStatus(name_, folderName_, kCall);
  checkControlAccepted(status, control);
  // Pause, continue and interrogate reach the dispatcher exactly as without systemd.
  if (control != kServiceControlStop) {
    const std::uint32_t pid = status.processId;
    status = sendControl(folderName_, control, pid);
    status.processId = pid;
    return status;
  }
  systemd::stopUnit(name_, kCall);
  status = systemd::unitStatus(name_, folderName_, kCall);
  // stopUnit may return before the process has ended; any state but Stopped is then reported as
  // StopPending.
  if (status.currentState != kServiceStopped) status.currentState = kServiceStopPending;
  return status;
}

void Service::remove() const {
  constexpr char kCall[] = "DeleteService";
  requireRight(access_, kServiceDelete, kCall);
  if (systemd::inUse()) return systemd::removeUnit(name_, kCall);
  store::DatabaseGuard guard(true, kCall);
  if (!store::readDefinition(folderName_) || goneAfterDeletion(folderName_))
    throw OSError(kCall, kErrorServiceDoesNotExist);
  if (store::markedForDeletion(folderName_)) throw OSError(kCall, kErrorServiceMarkedForDelete);
  // A running service is only marked, and goneAfterDeletion purges it once it has stopped; a
  // stopped one is purged at once.
  if (store::serviceActive(folderName_))
    store::markForDeletion(folderName_, kCall);
  else
    store::purge(folderName_);
}

}  // namespace platform
