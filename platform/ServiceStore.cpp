#include "ServiceStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "MachineRoot.h"
#include "OSError.h"
#include "Text.h"

namespace platform::servicestore {

namespace {

using KeyValues = std::map<std::string, std::string>;

std::optional<KeyValues> readKeyValues(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  KeyValues values;
  std::string line;
  while (std::getline(in, line)) {
    std::size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

std::uint32_t number(const KeyValues& values, const std::string& key, std::uint32_t def) {
  auto found = values.find(key);
  if (found == values.end()) return def;
  std::optional<std::int64_t> value = toInt64(found->second);
  return value && *value >= 0 && *value <= UINT32_MAX ? static_cast<std::uint32_t>(*value) : def;
}

// Writes a file under a temporary name and renames it into place, so readers
// see the old or the new content, never a part. False with errno on failure.
// The run-time folder belongs to the service's account, which may plant
// anything there: the temporary is made anew and never through a link, so a
// root writer cannot be led to write, truncate or chmod another file.
bool writeFileAtomically(const std::string& path, const std::string& text, mode_t mode) {
  const std::string temporary = path + ".new";
  ::unlink(temporary.c_str());  // a leftover of a writer that died
  UniqueFd fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return false;
  bool written = ::fchmod(fd.get(), mode) == 0 &&
                 ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  int err = errno;
  fd.reset();
  if (written && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
  if (written) err = errno;
  ::unlink(temporary.c_str());
  errno = err;
  return false;
}

std::string definitionPath(const std::string& folder) {
  return definitionFolder(folder) + "/config";
}

std::string deletionMarkPath(const std::string& folder) {
  return definitionFolder(folder) + "/deleted";
}

}  // namespace

bool validName(const std::string& name) {
  if (name.empty() || name.size() > 256 || name.front() == '.') return false;
  for (unsigned char c : name)
    if (c < 32 || c == 127 || c == '/' || c == '\\') return false;
  return true;
}

std::string folderName(const std::string& name) { return lowerAscii(name); }

std::string databaseFolder() { return rootedPath("/var/lib/corvina/services"); }

std::string definitionFolder(const std::string& folder) { return databaseFolder() + "/" + folder; }

std::string runtimeFolder(const std::string& folder) {
  return rootedPath("/run/corvina/services/") + folder;
}

std::string processLockPath(const std::string& folder) {
  return runtimeFolder(folder) + "/process.lock";
}

std::string controlSocketPath(const std::string& folder) {
  return runtimeFolder(folder) + "/control";
}

DatabaseGuard::DatabaseGuard(bool exclusive, const char* call) {
  const std::string path = databaseFolder() + "/.lock";
  fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd_ && errno == ENOENT && ::geteuid() == 0) {
    makeFolders(databaseFolder(), 0755, call);
    fd_.reset(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
  }
  if (!fd_) {
    if (errno == ENOENT) return;
    throw OSError::fromErrno(call, errno);
  }
  int result;
  do result = ::flock(fd_.get(), exclusive ? LOCK_EX : LOCK_SH);
  while (result != 0 && errno == EINTR);
  if (result != 0) throw OSError::fromErrno(call, errno);
}

std::optional<Definition> readDefinition(const std::string& folder) {
  std::optional<KeyValues> values = readKeyValues(definitionPath(folder));
  if (!values) return std::nullopt;
  Definition definition;
  definition.name = (*values)["Name"];
  definition.config.displayName = (*values)["DisplayName"];
  definition.config.account = (*values)["Account"];
  definition.config.commandLine = (*values)["CommandLine"];
  definition.config.serviceType = number(*values, "ServiceType", kServiceWin32OwnProcess);
  definition.config.startType = number(*values, "StartType", kServiceDemandStart);
  definition.config.errorControl = number(*values, "ErrorControl", kServiceErrorNormal);
  return definition;
}

void writeDefinition(const std::string& folder, const Definition& definition, const char* call) {
  const ServiceConfig& config = definition.config;
  std::ostringstream text;
  text << "Name=" << definition.name << "\nDisplayName=" << config.displayName
       << "\nAccount=" << config.account << "\nCommandLine=" << config.commandLine
       << "\nServiceType=" << config.serviceType << "\nStartType=" << config.startType
       << "\nErrorControl=" << config.errorControl << "\n";
  makeFolders(definitionFolder(folder), 0755, call);
  if (!writeFileAtomically(definitionPath(folder), text.str(), 0644))
    throw OSError::fromErrno(call, errno);
}

bool markedForDeletion(const std::string& folder) {
  return ::access(deletionMarkPath(folder).c_str(), F_OK) == 0;
}

void markForDeletion(const std::string& folder, const char* call) {
  if (!writeFileAtomically(deletionMarkPath(folder), "", 0644))
    throw OSError::fromErrno(call, errno);
}

void purge(const std::string& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(runtimeFolder(folder), ignored);
  std::filesystem::remove_all(definitionFolder(folder), ignored);
}

bool processAlive(const std::string& folder) {
  UniqueFd fd(::open(processLockPath(folder).c_str(), O_RDONLY | O_CLOEXEC));
  return fd && ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

bool serviceActive(const std::string& folder) {
  return processAlive(folder) && currentStatus(folder).currentState != kServiceStopped;
}

bool waitForProcessEnd(const std::string& folder, int timeoutMs) {
  for (int waited = 0; processAlive(folder); waited += 10) {
    if (waited >= timeoutMs) return false;
    ::usleep(10 * 1000);
  }
  return true;
}

std::optional<ServiceStatus> readStatus(const std::string& folder) {
  std::optional<KeyValues> values = readKeyValues(runtimeFolder(folder) + "/status");
  if (!values) return std::nullopt;
  ServiceStatus status;
  status.serviceType = number(*values, "ServiceType", kServiceWin32OwnProcess);
  status.currentState = number(*values, "State", kServiceStopped);
  status.controlsAccepted = number(*values, "ControlsAccepted", 0);
  status.win32ExitCode = number(*values, "Win32ExitCode", 0);
  status.serviceSpecificExitCode = number(*values, "ServiceSpecificExitCode", 0);
  status.checkPoint = number(*values, "CheckPoint", 0);
  status.waitHint = number(*values, "WaitHint", 0);
  return status;
}

bool writeStatus(const std::string& folder, const ServiceStatus& status) {
  std::ostringstream text;
  text << "ServiceType=" << status.serviceType << "\nState=" << status.currentState
       << "\nControlsAccepted=" << status.controlsAccepted
       << "\nWin32ExitCode=" << status.win32ExitCode
       << "\nServiceSpecificExitCode=" << status.serviceSpecificExitCode
       << "\nCheckPoint=" << status.checkPoint << "\nWaitHint=" << status.waitHint << "\n";
  return writeFileAtomically(runtimeFolder(folder) + "/status", text.str(), 0644);
}

std::uint32_t readProcessId(const std::string& folder) {
  std::ifstream in(runtimeFolder(folder) + "/pid");
  std::uint32_t pid = 0;
  in >> pid;
  return in ? pid : 0;
}

void writeProcessId(const std::string& folder, std::uint32_t pid, const char* call) {
  if (!writeFileAtomically(runtimeFolder(folder) + "/pid", std::to_string(pid) + "\n", 0644))
    throw OSError::fromErrno(call, errno);
}

ServiceStatus currentStatus(const std::string& folder) {
  ServiceStatus status = readStatus(folder).value_or(ServiceStatus{});
  if (processAlive(folder)) {
    // A service that reported stopped may take a moment to leave.
    if (status.currentState != kServiceStopped) status.processId = readProcessId(folder);
    return status;
  }
  ServiceStatus ended;
  ended.serviceType = status.serviceType;
  ended.win32ExitCode =
      status.currentState == kServiceStopped ? status.win32ExitCode : kErrorProcessAborted;
  ended.serviceSpecificExitCode = status.serviceSpecificExitCode;
  return ended;
}

}  // namespace platform::servicestore
