// The service manager on a machine that systemd runs: each service is a unit
// file /etc/systemd/system/<name>.service that systemd starts, stops and
// restarts at boot, driven through systemd's D-Bus API (sd-bus). The service
// manager (ServiceManager.h) hands its calls here when systemd is in use and
// keeps its own rights, states and codes in front of them; the dispatcher in
// a service process reports through sd_notify as well.
//
// What systemd does not know, the service reports itself, as it does with the
// own service layer: its last status (paused, the pending states and their
// check points) lies in the service's part of its run-time folder,
// /run/corvina/services/<lower-case name>/service/, which systemd makes for
// each start (owned by the service's account, the folders above it by root)
// and removes after it, and pause, continue
// and interrogate reach its handler through the control socket there. A stop
// is systemd's: SIGTERM, which the service takes as its stop control.
//
// Only the real machine is managed so: with a machine root of its own
// (CORVINA_ROOT) a test machine keeps the own service layer, and systemd is
// never touched.
//
// Errors: OSError named by the caller's call, with Windows service codes where
// a state is meant (1060 no such service, 1073 exists, 1056 already running,
// 1057 unknown account, 123 invalid name, 5 access denied) and the errno of
// the D-Bus call otherwise.
//
// Thread-safety: every function opens its own connection to the system bus;
// any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Accounts.h"
#include "ServiceManager.h"

namespace platform::systemd {

// True when systemd runs this machine (/run/systemd/system exists) and the
// machine root is the real one.
bool inUse();

// The folder the unit files are written to.
inline constexpr char kUnitFolder[] = "/etc/systemd/system";

// The text of the unit file for a service: description, command line,
// account (User= and Group=; root for "LocalSystem"), the service markers in
// its environment and the hardening every service runs with. `user` is the
// account's local user; `args` the command line split into arguments.
std::string unitText(const std::string& name, const ServiceConfig& config, const UserAccount& user,
                     const std::vector<std::string>& args);

// Manager side. `call` names the errors.
// Writes the unit, reloads systemd and enables the unit for an automatic
// start type. Throws 1073 when a unit of that name exists.
void createUnit(const std::string& name, const ServiceConfig& config, const UserAccount& user,
                const std::vector<std::string>& args, const char* call);
// The service name as created for a unit that exists; empty when none does.
std::optional<std::string> findUnit(const std::string& name, const char* call);
ServiceConfig unitConfig(const std::string& name, const char* call);
// systemd's state combined with the status the service last reported.
ServiceStatus unitStatus(const std::string& name, const std::string& folder, const char* call);
// Asks systemd to start the unit; returns at once (start pending).
void startUnit(const std::string& name, const char* call);
// Asks systemd to stop the unit (SIGTERM to the service); returns at once.
void stopUnit(const std::string& name, const char* call);
// Stops the unit when it runs (waiting for it up to its stop time-out),
// disables it, removes its file and reloads systemd.
void removeUnit(const std::string& name, const char* call);

// Service side: true when this process runs in the unit of the service.
bool startedAsUnit(const std::string& name);
// Tells systemd about a status the service reports: READY=1 when it runs,
// STOPPING=1 when it stops. False when systemd could not be told.
bool notifyState(std::uint32_t state);
// Sets the one-line status text `systemctl status` shows.
bool notifyStatusText(const std::string& text);

}  // namespace platform::systemd
