/*
 * Keeps the file-based service database and each service's run-time folder: definitions and status
 * reports are "Key=Value" records written whole by writeFileAtomically and parsed by
 * readKeyValues, with any missing or bad number replaced by a default. Whether a service process
 * lives is judged by the lock on its process.lock, or, for callers that cannot open that file, by
 * the recorded process id and start time. currentStatus merges the service's last report with that
 * liveness. DatabaseGuard serialises root's changes to the database through flock on its .lock
 * file.
 */
#include "ServiceStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <map>
#include <sstream>

#include "MachineRoot.h"
#include "OSError.h"
#include "Text.h"
#include "TrustedFiles.h"

namespace platform::servicestore {

namespace {

using KeyValues = std::map<std::string, std::string>;

// Records are a few lines; anything larger is not one of ours.
constexpr std::size_t kRecordLimit = 64 * 1024;

// A record's text; never through a link, never waiting on a FIFO.
std::optional<std::string> readRecord(const std::string& path) {
  UniqueFd fd = openRegular(path, O_RDONLY);
  if (!fd) return std::nullopt;
  return readSmallFile(fd.get(), kRecordLimit);
}

// Each line splits at its first '=', so "CommandLine=a=b" gives the value "a=b". Lines without '='
// are skipped, and a repeated key keeps its last value.
std::optional<KeyValues> readKeyValues(const std::string& path) {
  std::optional<std::string> text = readRecord(path);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  KeyValues values;
  std::string line;
  while (std::getline(in, line)) {
    std::size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// A value toInt64 rejects, a negative one or one above UINT32_MAX (such as "-1" or "4294967296")
// yields def, as does a missing key.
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
  // O_EXCL makes the open fail if anything, including a link planted after the unlink above,
  // occupies the temporary name, rather than opening it.
  UniqueFd fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return false;
  // fchmod sets the exact mode, since open's mode is reduced by the umask.
  bool written = ::fchmod(fd.get(), mode) == 0 &&
                 ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // Saved before the close in reset, which may change errno.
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

std::string runtimeParent() { return rootedPath("/run/corvina/services"); }

std::string processIdPath(const std::string& folder) { return runtimeFolder(folder) + "/pid"; }

std::string statusPath(const std::string& folder) { return serviceFolder(folder) + "/status"; }

// The start time of a live process in clock ticks since boot (field 22 of
// its stat line); 0 when it has ended or cannot be read.
unsigned long long processStartTime(std::uint32_t pid) {
  // Parsing starts after the last ')' because the command name in parentheses may itself hold
  // spaces or ')'. After it comes the state (field 3); eighteen fields (4 to 21) are skipped,
  // leaving field 22.
  UniqueFd fd = openRegular("/proc/" + std::to_string(pid) + "/stat", O_RDONLY);
  std::optional<std::string> line = fd ? readSmallFile(fd.get(), 4096) : std::nullopt;
  std::size_t close = line ? line->rfind(')') : std::string::npos;
  if (close == std::string::npos) return 0;
  std::istringstream fields(line->substr(close + 1));
  std::string state, skip;
  unsigned long long start = 0;
  fields >> state;
  for (int field = 4; field < 22; ++field) fields >> skip;
  fields >> start;
  // A zombie ("Z") or dead ("X") process counts as ended, as does a line too short to reach field
  // 22.
  return fields && state != "Z" && state != "X" ? start : 0;
}

// The recorded service process still runs: the same process id with the
// same start time, so a reused id does not count.
bool recordedProcessRuns(const std::string& folder) {
  // With a record "1234 98765", this holds only while /proc/1234/stat still shows start time
  // 98765. A record whose start time is 0 never matches.
  std::optional<std::string> text = readRecord(processIdPath(folder));
  std::istringstream in(text.value_or(""));
  std::uint32_t pid = 0;
  unsigned long long start = 0;
  return in >> pid >> start && pid != 0 && start != 0 && processStartTime(pid) == start;
}

}  // namespace

// Examples: "" and ".svc" fail, a 257-character name fails, and "a/b", "a\b" or a name with a tab
// (9) fails.
bool validName(const std::string& name) {
  if (name.empty() || name.size() > 256 || name.front() == '.') return false;
  for (unsigned char c : name)
    if (c < 32 || c == 127 || c == '/' || c == '\\') return false;
  return true;
}

// Service names are matched case-insensitively through this, since "MySvc" and "mysvc" map to the
// same folder.
std::string folderName(const std::string& name) { return lowerAscii(name); }

std::string databaseFolder() { return rootedPath("/var/lib/corvina/services"); }

std::string definitionFolder(const std::string& folder) { return databaseFolder() + "/" + folder; }

std::string runtimeFolder(const std::string& folder) { return runtimeParent() + "/" + folder; }

std::string serviceFolder(const std::string& folder) { return runtimeFolder(folder) + "/service"; }

std::string processLockPath(const std::string& folder) {
  return runtimeFolder(folder) + "/process.lock";
}

std::string controlSocketPath(const std::string& folder) {
  return serviceFolder(folder) + "/control";
}

// Callers other than root take no lock and leave fd_ empty, because the lock file is root's alone.
// The lock lasts as long as fd_ stays open. The flock is retried when a signal interrupts it.
DatabaseGuard::DatabaseGuard(bool exclusive, const char* call) {
  if (::geteuid() != 0) return;
  UniqueFd folder = makeTrustedFolder(databaseFolder(), 0755, call);
  fd_ = openRegularAt(folder.get(), ".lock", O_RDONLY | O_CREAT, 0600, 0);
  if (!fd_ || ::fchmod(fd_.get(), 0600) != 0) throw OSError::fromErrno(call, errno);
  int result;
  do result = ::flock(fd_.get(), exclusive ? LOCK_EX : LOCK_SH);
  while (result != 0 && errno == EINTR);
  if (result != 0) throw OSError::fromErrno(call, errno);
}

// Missing keys read as empty strings, so a missing Account is the empty account. StartType falls
// back to demand start (3) here, not to ServiceConfig's auto start. The alias is not stored.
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

// Values are written verbatim, so a line break in one would start a new key on reading; callers
// must reject such values first.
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

// Only the mark's existence counts; it is written empty.
bool markedForDeletion(const std::string& folder) {
  return ::access(deletionMarkPath(folder).c_str(), F_OK) == 0;
}

void markForDeletion(const std::string& folder, const char* call) {
  if (!writeFileAtomically(deletionMarkPath(folder), "", 0644))
    throw OSError::fromErrno(call, errno);
}

// Failures are ignored: the run-time tree goes first, then the definition folder, and neither step
// stops the other.
void purge(const std::string& folder) {
  removeRuntimeFolder(folder);
  if (UniqueFd database = openFolder(databaseFolder())) removeTreeAt(database.get(), folder);
}

void removeRuntimeFolder(const std::string& folder) {
  if (UniqueFd parent = openFolder(runtimeParent())) removeTreeAt(parent.get(), folder);
}

// The folders are created 0700 and widened with fchmod, which gives the exact modes regardless of
// the umask. process.lock is created with O_EXCL in the fresh folder. "service" is handed to the
// account's uid and gid so that the service can write its status and control socket there, while
// the folder above stays root's.
void prepareRuntimeFolder(const std::string& folder, uid_t uid, gid_t gid, const char* call) {
  UniqueFd parent = makeTrustedFolder(runtimeParent(), 0755, call);
  if (!removeTreeAt(parent.get(), folder)) throw OSError::fromErrno(call, errno);
  if (::mkdirat(parent.get(), folder.c_str(), 0700) != 0) throw OSError::fromErrno(call, errno);
  UniqueFd runtime = openFolderAt(parent.get(), folder);
  if (!runtime || ::fchmod(runtime.get(), 0755) != 0) throw OSError::fromErrno(call, errno);
  UniqueFd lock = openRegularAt(runtime.get(), "process.lock", O_RDONLY | O_CREAT | O_EXCL, 0600);
  if (!lock || ::fchmod(lock.get(), 0600) != 0) throw OSError::fromErrno(call, errno);
  if (::mkdirat(runtime.get(), "service", 0700) != 0) throw OSError::fromErrno(call, errno);
  UniqueFd service = openFolderAt(runtime.get(), "service");
  if (!service || ::fchmod(service.get(), 0755) != 0 || ::fchown(service.get(), uid, gid) != 0)
    throw OSError::fromErrno(call, errno);
}

// A non-blocking shared lock fails with EWOULDBLOCK only while another process holds an exclusive
// lock on the file. A lock that can be taken, or a missing file, means the process has ended.
bool processAlive(const std::string& folder) {
  UniqueFd fd = openRegular(processLockPath(folder), O_RDONLY);
  if (fd) return ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  // The lock is root's alone; anyone else asks the recorded process.
  return errno == EACCES && recordedProcessRuns(folder);
}

// Tells whether this process has the lock file open, by comparing the device and inode of each
// open descriptor, apart from the one listing them, with the file's.
bool holdsProcessLock(const std::string& folder) {
  struct stat lock;
  if (::stat(processLockPath(folder).c_str(), &lock) != 0) return false;
  DIR* fds = ::opendir("/proc/self/fd");
  if (!fds) return false;
  bool held = false;
  while (dirent* entry = ::readdir(fds)) {
    struct stat st;
    std::optional<std::int64_t> fd = toInt64(entry->d_name);
    if (fd && *fd != ::dirfd(fds) && ::fstat(static_cast<int>(*fd), &st) == 0 &&
        st.st_dev == lock.st_dev && st.st_ino == lock.st_ino)
      held = true;
  }
  ::closedir(fds);
  return held;
}

// A process that has reported stopped but not yet exited counts as inactive.
bool serviceActive(const std::string& folder) {
  return processAlive(folder) && currentStatus(folder).currentState != kServiceStopped;
}

// Polls every 10 ms. With a timeout of 25 it checks at 0, 10, 20 and 30 ms and returns false at 30
// if the process still lives. A timeout of 0 returns false at once for a live process.
bool waitForProcessEnd(const std::string& folder, int timeoutMs) {
  for (int waited = 0; processAlive(folder); waited += 10) {
    if (waited >= timeoutMs) return false;
    ::usleep(10 * 1000);
  }
  return true;
}

// A missing or unreadable file gives nullopt. processId is not stored, so it stays 0.
std::optional<ServiceStatus> readStatus(const std::string& folder) {
  std::optional<KeyValues> values = readKeyValues(statusPath(folder));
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
  return writeFileAtomically(statusPath(folder), text.str(), 0644);
}

// Only the first number, the process id, is read; 0 when the record is missing or does not start
// with a number.
std::uint32_t readProcessId(const std::string& folder) {
  std::istringstream in(readRecord(processIdPath(folder)).value_or(""));
  std::uint32_t pid = 0;
  in >> pid;
  return in ? pid : 0;
}

void writeProcessId(const std::string& folder, std::uint32_t pid, const char* call) {
  // The start time is read now. A process that has already ended records 0, which
  // recordedProcessRuns never accepts.
  std::string text = std::to_string(pid) + " " + std::to_string(processStartTime(pid)) + "\n";
  if (!writeFileAtomically(processIdPath(folder), text, 0644))
    throw OSError::fromErrno(call, errno);
}

// Live process: the last report is returned as is, with processId filled unless it reports
// stopped. Ended process: a fresh stopped status keeps only the type and exit codes. For example,
// a report of State=4 followed by a killed process reads state 1 with kErrorProcessAborted, and
// controlsAccepted, checkPoint and waitHint read 0.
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
