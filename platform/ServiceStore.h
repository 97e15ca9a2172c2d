// The files of the service manager (layout in ServiceManager.h): folder names,
// the database guard, definitions, reported status, the starter's pid record
// and the process lock that tells a live service process from an ended one.
// Used only by the service manager's two halves, the manager side and the
// dispatcher inside a service process.
//
// Thread-safety: functions may be called from any thread; the guard is held
// per object and, being a file lock, also excludes other processes.
#pragma once

#include <sys/types.h>
#include <cstdint>

#include <optional>
#include <string>

#include "ServiceManager.h"
#include "UniqueFd.h"

namespace platform::servicestore {

// Service names: 1 to 256 characters, no "/", "\" or control characters, not
// starting with ".". Folders use the lower-case form.
bool validName(const std::string& name);
std::string folderName(const std::string& name);

std::string databaseFolder();
std::string definitionFolder(const std::string& folder);
std::string runtimeFolder(const std::string& folder);
std::string serviceFolder(const std::string& folder);  // the service account's part
std::string processLockPath(const std::string& folder);
std::string controlSocketPath(const std::string& folder);

// Holds the database guard, shared or exclusive, for its lifetime. The guard
// is root's alone (mode 0600), so that nobody else can hold it to stall the
// service manager. Other accounts only query; every record is replaced
// atomically, so they read without it. Throws OSError(call), 5 when the
// database folder is writable by another account.
class DatabaseGuard {
 public:
  DatabaseGuard(bool exclusive, const char* call);

 private:
  UniqueFd fd_;
};

// The definition, with the name as it was created. Empty when there is none.
struct Definition {
  std::string name;
  ServiceConfig config;
};
std::optional<Definition> readDefinition(const std::string& folder);
void writeDefinition(const std::string& folder, const Definition& definition, const char* call);

bool markedForDeletion(const std::string& folder);
void markForDeletion(const std::string& folder, const char* call);
// Removes the definition and run-time files; failures are ignored. Links
// are removed, never followed.
void purge(const std::string& folder);
void removeRuntimeFolder(const std::string& folder);

// Makes the run-time folder anew for a start: the folder and its process
// lock belong to root, its "service" folder to the service's account.
// Throws OSError(call).
void prepareRuntimeFolder(const std::string& folder, uid_t uid, gid_t gid, const char* call);

// True while a process holds the service's process lock. Root tries the
// lock; other accounts, who may not open it, check that the recorded
// process still runs.
bool processAlive(const std::string& folder);
// True when this process holds the service's process lock open: the service
// manager started it as that service.
bool holdsProcessLock(const std::string& folder);
// True while the service process lives and has not reported stopped.
bool serviceActive(const std::string& folder);
// Waits up to timeoutMs for the service process to end; true when it has.
bool waitForProcessEnd(const std::string& folder, int timeoutMs);

// The last reported status; empty when none was reported since the start.
std::optional<ServiceStatus> readStatus(const std::string& folder);
// Replaces the reported status; false with errno set on failure.
bool writeStatus(const std::string& folder, const ServiceStatus& status);

// The service process id, recorded with the process's start time.
std::uint32_t readProcessId(const std::string& folder);
void writeProcessId(const std::string& folder, std::uint32_t pid, const char* call);

// The status other processes see: the report, or stopped when the process
// has ended (exit code 1067 when it ended without reporting stopped).
ServiceStatus currentStatus(const std::string& folder);

}  // namespace platform::servicestore
