/*
 * Keeps the service manager's services as systemd units: it writes unit files into kUnitFolder and
 * drives and reads them through systemd's manager over D-Bus with sd-bus. systemd's states are
 * mapped onto the service manager's status values. Each public call opens its own bus connection
 * and drops it on return, so calls share no state. createUnit must run before a unit of ours can
 * be found, queried, started or stopped, and removeUnit undoes it by stopping, disabling, deleting
 * the file and reloading. The last three functions run inside the service process and report to
 * systemd through sd_notify.
 */
#include "SystemdServices.h"

#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "MachineRoot.h"
#include "OSError.h"
#include "ReplaceFile.h"
#include "ServiceStore.h"
#include "Text.h"

namespace platform::systemd {

namespace {

// Bus name, object path and interfaces of systemd's manager; every call and property read below
// goes to these.
constexpr char kDestination[] = "org.freedesktop.systemd1";
constexpr char kManagerPath[] = "/org/freedesktop/systemd1";
constexpr char kManagerInterface[] = "org.freedesktop.systemd1.Manager";
constexpr char kUnitInterface[] = "org.freedesktop.systemd1.Unit";
constexpr char kServiceInterface[] = "org.freedesktop.systemd1.Service";
// Where every service may write: the machine's data area and the folder of
// its account's named blocks: root's own, or the sticky folder in which every
// other account has its own (made by root before the service starts).
constexpr char kDataArea[] = "/var/opt/Corvina";
constexpr char kRootBlockFolder[] = "/run/corvina/blocks";
constexpr char kUserBlockFolders[] = "/run/corvina/users";
// How long removing a running service waits for it to stop: its stop
// time-out and a little more.
constexpr std::chrono::seconds kRemoveStopWait{40};
// Longest that startUnit and stopUnit wait for the queued job to begin; past it they return with
// whatever state the unit is in.
constexpr std::chrono::seconds kJobBeginWait{5};
// Bytes of a status text passed to systemd; the rest is cut off.
constexpr std::size_t kMaxStatusText = 200;

struct BusClose {
  // Flushes queued messages before closing, so a Bus that leaves scope, also through an exception,
  // releases its connection.
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusClose>;

struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// An sd-bus error, freed with its holder.
class BusError {
 public:
  BusError() = default;
  ~BusError() { sd_bus_error_free(&error_); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  sd_bus_error* get() { return &error_; }
  bool is(const char* name) const { return sd_bus_error_has_name(&error_, name); }

 private:
  sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

void check(int result, const char* call) {
  // sd-bus reports failure as a negative errno, so e.g. -13 becomes an OSError with code 13; zero
  // and positive results pass.
  if (result < 0) throw OSError::fromErrno(call, -result);
}

// Root talks to systemd directly, as systemctl does, so that a machine
// without a running system bus is served too; anyone else through the bus.
Bus connect(const char* call) {
  sd_bus* raw = nullptr;
  if (::geteuid() == 0 && sd_bus_new(&raw) >= 0) {
    Bus direct(raw);
    if (sd_bus_set_address(direct.get(), "unix:path=/run/systemd/private") >= 0 &&
        sd_bus_start(direct.get()) >= 0)
      return direct;
  }
  // sd_bus_new set raw to the direct bus, which was already released when the attempt failed;
  // clearing it keeps that pointer out of the fallback.
  raw = nullptr;
  check(sd_bus_open_system(&raw), call);
  return Bus(raw);
}

std::string unitName(const std::string& name) { return name + ".service"; }

std::string unitFilePath(const std::string& name) {
  return std::string(kUnitFolder) + "/" + unitName(name);
}

// Names systemd takes as they are: letters, digits, "_", "-", ".", ":"; not
// starting with "."; room left for the suffix.
bool validUnitName(const std::string& name) {
  // At most 240 characters leaves room for the ".service" suffix; the checks run on bytes, so any
  // non-ASCII byte is refused.
  if (name.empty() || name.size() > 240 || name.front() == '.') return false;
  for (char c : name) {
    bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letterOrDigit && c != '_' && c != '-' && c != '.' && c != ':') return false;
  }
  return true;
}

// The object path of a unit, loading it when systemd has not yet.
std::string unitObject(sd_bus* bus, const std::string& unit, const char* call) {
  BusError error;
  sd_bus_message* raw = nullptr;
  check(sd_bus_call_method(bus, kDestination, kManagerPath, kManagerInterface, "LoadUnit",
                           error.get(), &raw, "s", unit.c_str()),
        call);
  Message reply(raw);
  const char* path = nullptr;
  check(sd_bus_message_read(reply.get(), "o", &path), call);
  // The string is built before reply is freed, so the path, which points into the reply, is still
  // valid here.
  return path;
}

std::string stringProperty(sd_bus* bus, const std::string& object, const char* interface,
                           const char* property, const char* call) {
  BusError error;
  char* raw = nullptr;
  check(sd_bus_get_property_string(bus, kDestination, object.c_str(), interface, property,
                                   error.get(), &raw),
        call);
  std::unique_ptr<char, FreeDeleter> value(raw);
  // The value comes allocated with malloc and is freed with its holder; a null value reads as
  // empty.
  return value ? std::string(value.get()) : std::string();
}

template <typename T>
T basicProperty(sd_bus* bus, const std::string& object, const char* interface, const char* property,
                char type, const char* call) {
  BusError error;
  // The caller's type code must match T: 'u' for a 32-bit unsigned value and 'i' for a 32-bit
  // signed one, as the callers below use.
  T value{};
  check(sd_bus_get_property_trivial(bus, kDestination, object.c_str(), interface, property,
                                    error.get(), type, &value),
        call);
  return value;
}

// Queues a job for a unit ("StartUnit", "StopUnit"), replacing any other.
void queueJob(sd_bus* bus, const char* method, const std::string& unit, const char* call) {
  BusError error;
  // "replace" lets this job take the place of a conflicting one already queued, e.g. a stop
  // replacing a pending start.
  check(sd_bus_call_method(bus, kDestination, kManagerPath, kManagerInterface, method, error.get(),
                           nullptr, "ss", unit.c_str(), "replace"),
        call);
}

// Forgets that a unit failed, so that systemd's limit on restarts starts anew.
void resetFailed(sd_bus* bus, const std::string& unit, const char* call) {
  BusError error;
  check(sd_bus_call_method(bus, kDestination, kManagerPath, kManagerInterface, "ResetFailedUnit",
                           error.get(), nullptr, "s", unit.c_str()),
        call);
}

void reload(sd_bus* bus, const char* call) {
  BusError error;
  check(sd_bus_call_method(bus, kDestination, kManagerPath, kManagerInterface, "Reload",
                           error.get(), nullptr, ""),
        call);
}

void enable(sd_bus* bus, const std::string& unit, const char* call) {
  BusError error;
  // One file name, then runtime and force both false: the enable links persist across boots, and
  // existing links are not overwritten.
  check(sd_bus_call_method(bus, kDestination, kManagerPath, kManagerInterface, "EnableUnitFiles",
                           error.get(), nullptr, "asbb", 1, unit.c_str(), 0, 0),
        call);
}

void disable(sd_bus* bus, const std::string& unit, const char* call) {
  BusError error;
  // One file name and runtime false, the same scope in which createUnit enabled it.
  check(sd_bus_call_method(bus, kDestination, kManagerPath, kManagerInterface, "DisableUnitFiles",
                           error.get(), nullptr, "asb", 1, unit.c_str(), 0),
        call);
}

// systemd's state of the unit. A service that ended and waits to be started
// again after a failure (Restart=) has ended: it counts as failed.
std::string activeState(sd_bus* bus, const std::string& object, const char* call) {
  std::string state = stringProperty(bus, object, kUnitInterface, "ActiveState", call);
  // Example: after a crash with Restart=on-failure, systemd shows activating with sub-state
  // auto-restart for RestartSec; callers see failed instead of a start in progress.
  if (state == "activating" &&
      stringProperty(bus, object, kUnitInterface, "SubState", call) == "auto-restart")
    return "failed";
  return state;
}

bool inactive(const std::string& state) { return state == "inactive" || state == "failed"; }

// Whether a job of the unit is waiting or running.
bool hasJob(sd_bus* bus, const std::string& object, const char* call) {
  BusError error;
  sd_bus_message* raw = nullptr;
  check(sd_bus_get_property(bus, kDestination, object.c_str(), kUnitInterface, "Job", error.get(),
                            &raw, "(uo)"),
        call);
  Message reply(raw);
  std::uint32_t id = 0;
  const char* path = nullptr;
  check(sd_bus_message_read(reply.get(), "(uo)", &id, &path), call);
  return id != 0;
}

// systemd answers a start or stop once it has queued the job; the unit
// changes state when the job begins. Waits for that (or for the job to end),
// so that the state read next tells of the request.
void waitForJobToBegin(sd_bus* bus, const std::string& object,
                       const std::function<bool(const std::string&)>& before, const char* call) {
  const auto deadline = std::chrono::steady_clock::now() + kJobBeginWait;
  // Polls every 10 ms while the state still matches before, a job is still pending and time
  // remains; e.g. a start waits for inactive to turn into activating.
  while (before(activeState(bus, object, call)) && hasJob(bus, object, call) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The first command line of ExecStart=, as its arguments.
std::vector<std::string> execStart(sd_bus* bus, const std::string& object, const char* call) {
  BusError error;
  sd_bus_message* raw = nullptr;
  check(sd_bus_get_property(bus, kDestination, object.c_str(), kServiceInterface, "ExecStart",
                            error.get(), &raw, "a(sasbttttuii)"),
        call);
  Message reply(raw);
  std::vector<std::string> args;
  check(sd_bus_message_enter_container(reply.get(), 'a', "(sasbttttuii)"), call);
  // Zero means the array is empty, a service without ExecStart=, which yields no arguments.
  int entered = sd_bus_message_enter_container(reply.get(), 'r', "sasbttttuii");
  check(entered, call);
  if (entered == 0) return args;
  // Skips the program path; the argument array that follows already starts with the program as its
  // first element.
  check(sd_bus_message_skip(reply.get(), "s"), call);
  char** strv = nullptr;
  check(sd_bus_message_read_strv(reply.get(), &strv), call);
  for (char** p = strv; p && *p; ++p) {
    // "$$" is expanded to "$" when the program starts; the rest was quoted.
    std::string arg = *p;
    // Each "$$" loses one "$", and at steps past the kept one, so "$$$$" becomes "$$" rather than
    // "$".
    for (std::size_t at = 0; (at = arg.find("$$", at)) != std::string::npos; ++at) arg.erase(at, 1);
    args.push_back(std::move(arg));
    std::free(*p);
  }
  std::free(strv);
  return args;
}

// One argument of ExecStart=, quoted so that systemd takes it as it is.
std::string quoteExecArgument(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    // Backslash and quote get a backslash; "%" and "$" are doubled so that systemd expands neither
    // a specifier nor a variable. Example: a"b%c becomes "a\"b%%c".
    if (c == '\\' || c == '"')
      quoted += '\\';
    else if (c == '%' || c == '$')
      quoted += c;
    quoted += c;
  }
  return quoted + "\"";
}

// A value in which systemd expands "%" specifiers.
std::string escapeSpecifiers(const std::string& value) {
  std::string escaped;
  for (char c : value) {
    if (c == '%') escaped += '%';
    escaped += c;
  }
  return escaped;
}

// The arguments as one command line of the service manager's form.
std::string joinCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) {
    if (!line.empty()) line += ' ';
    // Only empty arguments and those holding a space or tab are put in double quotes, e.g.
    // {"/bin/x", "a b"} gives /bin/x "a b".
    line += arg.empty() || arg.find_first_of(" \t") != std::string::npos ? "\"" + arg + "\"" : arg;
  }
  return line;
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a link in the unit folder is not taken for a unit file of
  // ours.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A unit file of ours whose name matches `name` but for case.
std::optional<std::string> findOwnUnitFile(const std::string& name) {
  std::error_code error;
  // The error_code form leaves error set and the loop empty when the folder cannot be read,
  // instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(kUnitFolder, error)) {
    const std::string file = entry.path().filename().string();
    const std::string suffix = ".service";
    if (file.size() <= suffix.size() ||
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string stem = file.substr(0, file.size() - suffix.size());
    // Returns the stem as spelled on disk, so callers go on with the unit's real case.
    if (sameText(stem, name) && isRegularFile(entry.path().string())) return stem;
  }
  return std::nullopt;
}

}  // namespace

// Used only when no machine root is set and /run/systemd/system exists, the sign that systemd is
// the running init.
bool inUse() { return machineRoot().empty() && ::access("/run/systemd/system", F_OK) == 0; }

std::string unitText(const std::string& name, const ServiceConfig& config, const UserAccount& user,
                     const std::vector<std::string>& args) {
  const bool root = user.uid == 0;
  // A group without a name is written by number; root runs as group root without a lookup.
  const std::string group = root ? "root" : groupName(user.gid).value_or(std::to_string(user.gid));
  std::string exec;
  for (const std::string& arg : args) {
    if (!exec.empty()) exec += ' ';
    // Each argument is quoted on its own, so systemd passes spaces, quotes, "%" and "$" through
    // unchanged.
    exec += quoteExecArgument(arg);
  }
  const std::string program = args.empty() ? name : args.front();
  std::string text;
  text.append("# The service \"")
      .append(name)
      .append("\", written by the service manager; it goes when the service is deleted.\n");
  // Type=notify with NotifyAccess=main makes systemd count the service as active only after its
  // main process sends READY=1 through notifyState. The StartLimit settings let systemd start it
  // at most 5 times in 120 seconds.
  text.append("[Unit]\nDescription=")
      .append(escapeSpecifiers(config.displayName.empty() ? name : config.displayName))
      .append(
          "\nWants=network-online.target\n"
          "After=network-online.target\n"
          "StartLimitIntervalSec=120\n"
          "StartLimitBurst=5\n"
          "\n"
          "[Service]\n"
          "Type=notify\n"
          "NotifyAccess=main\n");
  text.append("ExecStart=").append(exec).append("\n");
  text.append("User=").append(user.name).append("\nGroup=").append(group).append("\n");
  text.append("Environment=\"").append(kServiceNameEnv).append("=").append(name).append("\"\n");
  if (root)
    text.append("Environment=\"")
        .append(kServiceAccountEnv)
        .append("=")
        .append(kSystemUserName)
        .append("\"\n");
  // SIGTERM comes first, then up to 30 s before a kill; a failed run restarts after 5 s, during
  // which activeState reports failed.
  text.append(
      "KillSignal=SIGTERM\n"
      "TimeoutStopSec=30\n"
      "Restart=on-failure\n"
      "RestartSec=5\n");
  text.append("SyslogIdentifier=")
      .append(escapeSpecifiers(std::filesystem::path(program).filename().string()))
      .append("\n\n");
  text.append(
      "# Writable: the data area (made at the first start) and the named blocks;\n"
      "# the service's status and control socket are in its run-time folder.\n");
  // Root's block folder is 0755; the shared one is 1777 and sticky, so every account may add its
  // own entry but not remove another's.
  const char* blocks = root ? kRootBlockFolder : kUserBlockFolders;
  // The "+" prefix runs these commands with full privileges, outside User= and the sandbox below,
  // so they can make folders that ProtectSystem=strict would forbid.
  text.append("ExecStartPre=+/bin/mkdir -p ").append(kDataArea).append("\n");
  text.append("ExecStartPre=+/bin/mkdir -p -m ")
      .append(root ? "0755 " : "1777 ")
      .append(blocks)
      .append("\n");
  // The "-" prefix lets the unit start even when a path is missing.
  text.append("ReadWritePaths=-").append(kDataArea).append(" -").append(blocks).append("\n");
  // systemd makes this folder under /run for the service's account at each start; its name uses
  // the store's lower-case form of the service name.
  text.append("RuntimeDirectory=corvina/services/")
      .append(servicestore::folderName(name))
      .append("/service\n");
  text.append(
      "RuntimeDirectoryMode=0755\n"
      "\n"
      "NoNewPrivileges=yes\n"
      "PrivateTmp=yes\n"
      "PrivateDevices=yes\n"
      "ProtectSystem=strict\n"
      "ProtectHome=read-only\n"
      "ProtectKernelTunables=yes\n"
      "ProtectKernelModules=yes\n"
      "ProtectKernelLogs=yes\n"
      "ProtectControlGroups=yes\n"
      "ProtectClock=yes\n"
      "ProtectHostname=yes\n"
      "RestrictSUIDSGID=yes\n"
      "RestrictRealtime=yes\n"
      "RestrictNamespaces=yes\n"
      "LockPersonality=yes\n"
      "MemoryDenyWriteExecute=yes\n"
      "SystemCallArchitectures=native\n"
      "# AF_NETLINK: the machine's addresses are listed.\n"
      "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
      "SystemCallFilter=@system-service\n"
      "SystemCallErrorNumber=EPERM\n"
      "# Root keeps its powers over files and low ports, nothing else.\n"
      "CapabilityBoundingSet=CAP_NET_BIND_SERVICE CAP_DAC_OVERRIDE CAP_DAC_READ_SEARCH "
      "CAP_FOWNER CAP_CHOWN\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n");
  // Alias= sits under [Install], so the alias link is made only when the unit is enabled.
  if (!config.alias.empty()) text.append("Alias=").append(config.alias).append(".service\n");
  return text;
}

void createUnit(const std::string& name, const ServiceConfig& config, const UserAccount& user,
                const std::vector<std::string>& args, const char* call) {
  // Both names must pass, since each becomes a unit file name.
  if (!validUnitName(name) || (!config.alias.empty() && !validUnitName(config.alias)))
    throw OSError(call, kErrorInvalidName);
  // findUnit matches our own units without regard to case and any systemd unit or alias by exact
  // name, so neither can be shadowed.
  if (findUnit(name, call)) throw OSError(call, kErrorServiceExists);
  // The bus is opened before the file is written, so a failed connection leaves no file behind.
  Bus bus = connect(call);
  const std::string path = unitFilePath(name);
  try {
    replaceFileContent(path, unitText(name, config, user, args));
  } catch (const OSError& e) {
    // The write's error code is kept but reported under this call's name.
    throw OSError(call, e.code());
  }
  try {
    reload(bus.get(), call);
    if (config.startType == kServiceAutoStart) {
      enable(bus.get(), unitName(name), call);
      reload(bus.get(), call);
    }
  } catch (const OSError&) {
    ::unlink(path.c_str());
    try {
      reload(bus.get(), call);
    } catch (const OSError&) {
      // The first error is the one to report.
    }
    throw;
  }
}

std::optional<std::string> findUnit(const std::string& name, const char* call) {
  if (!validUnitName(name)) throw OSError(call, kErrorInvalidName);
  // Our own unit files are matched without regard to case and returned as spelled; other units
  // only by systemd's exact name.
  if (std::optional<std::string> own = findOwnUnitFile(name)) return own;
  Bus bus = connect(call);
  const std::string object = unitObject(bus.get(), unitName(name), call);
  // LoadUnit also answers for unknown names, so LoadState is what tells that a unit does not
  // exist.
  if (stringProperty(bus.get(), object, kUnitInterface, "LoadState", call) == "not-found")
    return std::nullopt;
  // An alias names the unit it stands for.
  std::string id = stringProperty(bus.get(), object, kUnitInterface, "Id", call);
  const std::string suffix = ".service";
  // Example: an alias "web" whose Id is "a.service" yields "a"; an Id with another suffix, such as
  // a socket or timer, yields none.
  if (id.size() <= suffix.size() || id.compare(id.size() - suffix.size(), suffix.size(), suffix))
    return std::nullopt;  // not a service
  return id.substr(0, id.size() - suffix.size());
}

ServiceConfig unitConfig(const std::string& name, const char* call) {
  Bus bus = connect(call);
  const std::string object = unitObject(bus.get(), unitName(name), call);
  ServiceConfig config;
  config.displayName = stringProperty(bus.get(), object, kUnitInterface, "Description", call);
  std::string user = stringProperty(bus.get(), object, kServiceInterface, "User", call);
  config.account = user.empty() || user == "root" ? kLocalSystemAccount : user;
  config.commandLine = joinCommandLine(execStart(bus.get(), object, call));
  std::string fileState = stringProperty(bus.get(), object, kUnitInterface, "UnitFileState", call);
  // rfind(x, 0) == 0 tests a prefix: "enabled" and "enabled-runtime" start automatically, "masked"
  // and "masked-runtime" are disabled, and anything else, such as "disabled" or "static", starts
  // on demand.
  config.startType = fileState.rfind("enabled", 0) == 0  ? kServiceAutoStart
                     : fileState.rfind("masked", 0) == 0 ? kServiceDisabled
                                                         : kServiceDemandStart;
  return config;
}

ServiceStatus unitStatus(const std::string& name, const std::string& folder, const char* call) {
  Bus bus = connect(call);
  const std::string object = unitObject(bus.get(), unitName(name), call);
  const std::string state = activeState(bus.get(), object, call);
  ServiceStatus status;
  status.processId =
      basicProperty<std::uint32_t>(bus.get(), object, kServiceInterface, "MainPID", 'u', call);
  if (inactive(state)) {
    status.processId = 0;
    if (state == "failed") {
      // CLD_EXITED: the program's own exit code; anything else ended it.
      auto code = basicProperty<std::int32_t>(bus.get(), object, kServiceInterface, "ExecMainCode",
                                              'i', call);
      auto exit = basicProperty<std::int32_t>(bus.get(), object, kServiceInterface,
                                              "ExecMainStatus", 'i', call);
      // Example: exit status 3 gives kErrorServiceSpecificError with 3; an end by a signal, or a
      // failure with exit status 0, gives kErrorProcessAborted.
      if (code == 1 && exit != 0) {
        status.win32ExitCode = kErrorServiceSpecificError;
        status.serviceSpecificExitCode = static_cast<std::uint32_t>(exit);
      } else {
        status.win32ExitCode = kErrorProcessAborted;
      }
    }
    return status;
  }
  // The service's own report tells paused and the pending states apart.
  std::optional<ServiceStatus> reported = servicestore::readStatus(folder);
  if (reported) {
    const std::uint32_t pid = status.processId;
    status = *reported;
    status.processId = pid;
  } else {
    status.currentState = kServiceRunning;
    status.controlsAccepted = kServiceAcceptStop;
  }
  // While systemd still activates, start pending wins over any report; a reported start pending
  // keeps its own check point and wait hint.
  if (state == "activating" && status.currentState != kServiceStartPending) {
    status.currentState = kServiceStartPending;
    status.checkPoint = status.waitHint = 0;
  } else if (state == "deactivating" || status.currentState == kServiceStopped) {
    // Stopped is systemd's to say, once the process has gone.
    if (status.currentState != kServiceStopPending) status.checkPoint = status.waitHint = 0;
    // Stop pending covers both a stop in progress and a report of stopped while the process
    // remains; progress counters carry over only from a reported stop pending.
    status.currentState = kServiceStopPending;
  }
  return status;
}

void startUnit(const std::string& name, const char* call) {
  Bus bus = connect(call);
  const std::string object = unitObject(bus.get(), unitName(name), call);
  if (stringProperty(bus.get(), object, kUnitInterface, "LoadState", call) == "masked")
    throw OSError(call, kErrorServiceDisabled);
  const std::string state = activeState(bus.get(), object, call);
  // Deactivating is let through: the start job replaces the pending stop and the service comes
  // back up.
  if (!inactive(state) && state != "deactivating") throw OSError(call, kErrorServiceAlreadyRunning);
  // A service that failed too often in a row is held back by systemd; a
  // start asked for now is a new beginning.
  if (state == "failed") {
    try {
      resetFailed(bus.get(), unitName(name), call);
    } catch (const OSError&) {
      // Starting tells what is wrong.
    }
  }
  queueJob(bus.get(), "StartUnit", unitName(name), call);
  // Waits until the state leaves inactive and failed, so the status read next shows the start.
  waitForJobToBegin(bus.get(), object, inactive, call);
}

void stopUnit(const std::string& name, const char* call) {
  Bus bus = connect(call);
  const std::string object = unitObject(bus.get(), unitName(name), call);
  queueJob(bus.get(), "StopUnit", unitName(name), call);
  // The stop is queued whatever state the unit is in; the wait lasts only while it still reads
  // active.
  waitForJobToBegin(
      bus.get(), object, [](const std::string& state) { return state == "active"; }, call);
}

void removeUnit(const std::string& name, const char* call) {
  const std::string path = unitFilePath(name);
  // Only a regular file of ours in kUnitFolder may be removed; systemd's own units and links give
  // access denied.
  if (!isRegularFile(path)) throw OSError(call, kErrorAccessDenied);  // not one of ours
  Bus bus = connect(call);
  const std::string unit = unitName(name);
  const std::string object = unitObject(bus.get(), unit, call);
  // Also ends a wait to be started again after a failure.
  queueJob(bus.get(), "StopUnit", unit, call);
  const auto deadline = std::chrono::steady_clock::now() + kRemoveStopWait;
  // Polls every 50 ms for up to kRemoveStopWait; past that, removal goes on even if the process
  // still runs.
  while (stringProperty(bus.get(), object, kUnitInterface, "ActiveState", call) != "inactive" &&
         stringProperty(bus.get(), object, kUnitInterface, "ActiveState", call) != "failed" &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Disabling first drops the enable and alias links, so nothing points at the file about to go.
  disable(bus.get(), unit, call);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw OSError::fromErrno(call, errno);
  try {
    resetFailed(bus.get(), unit, call);
  } catch (const OSError&) {
    // Nothing failed to forget.
  }
  reload(bus.get(), call);
}

bool startedAsUnit(const std::string& name) {
  char* raw = nullptr;
  // Asks which unit the calling process belongs to, by pid 0; a process outside any unit gets
  // false.
  if (sd_pid_get_unit(0, &raw) < 0) return false;
  std::unique_ptr<char, FreeDeleter> unit(raw);
  // The comparison is exact, so it relies on the name being spelled as the unit was created.
  return unit && unitName(name) == unit.get();
}

bool notifyState(std::uint32_t state) {
  // READY=1 ends the Type=notify start, and STOPPING=1 tells systemd a stop has begun. Other
  // states send nothing and count as sent. When the process is not run by systemd, sd_notify
  // returns 0, so this reports success.
  if (state == kServiceRunning) return sd_notify(0, "READY=1") >= 0;
  if (state == kServiceStopPending) return sd_notify(0, "STOPPING=1") >= 0;
  return true;
}

bool notifyStatusText(const std::string& text) {
  std::string line = "STATUS=";
  for (char c : text.substr(0, kMaxStatusText)) {
    const auto byte = static_cast<unsigned char>(c);
    // Control characters and DEL become spaces, so a newline cannot end the STATUS line and start
    // another assignment; e.g. "a\nREADY=1" is sent as one status.
    line += byte < 0x20 || byte == 0x7F ? ' ' : c;
  }
  return sd_notify(0, line.c_str()) >= 0;
}

}  // namespace platform::systemd
