// The engine's service host: installs and removes the service
// "QX8_CVFservice" (display name "ClickView") through the machine's service
// manager, tells whether this process runs under the service's logon account,
// and provides the service's entry point and control handler.
//
// The handler does not act on the engine itself: it writes the stop and pause
// flags of the status block, which the run loop reads every pass. Control
// command lines ("STOP", "PAUSE", "CONTINUE") call the same handler, so an
// engine in the console and one running as the service are driven alike.
//
// The process keeps one service status record. In a process the service
// manager did not start, its status handle stays empty and every report fails
// without effect.
//
// Thread-safety: ServiceMain runs on the service's thread, ServiceHandler on
// the dispatcher's (the main) thread; they share the status block's flags
// (one writer each) and the status record, which a lock guards. InstallService
// and IsServiceAccount run on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr char kServiceName[] = "QX8_CVFservice";
inline constexpr char kServiceDisplayName[] = "ClickView";
// The service's second name where the service manager has them (systemd:
// "cvsearch.service").
inline constexpr char kServiceAlias[] = "cvsearch";

// Installs (true) or removes (false) the service on the computer named by
// "N" (this computer when empty). Failures raise through RaiseOSError named
// after the call: "OpenSCManager", "OpenService", "DeleteService",
// "CreateService".
void InstallService(bool aInstall);

// True when the process's user name is the installed service's logon account
// ("LocalSystem" read as "SYSTEM"; of "DOMAIN\user" or ".\user" the user
// name), ASCII case-insensitive. Asks only for the rights the check needs
// (connect, query the configuration), so a service account that is not root
// recognises itself. False when the service manager or the service cannot be
// opened.
bool IsServiceAccount();

// The service's entry, run by the dispatcher on a thread of its own: registers
// the handler, reports running, runs the engine until its loop ends, reports
// stopped: with exit code 0 when the engine was asked to stop, with the
// service-specific error and the engine's exit code when it failed. Raises
// "RegisterServiceCtrlHandler" or "SetServiceStatus" errors.
void ServiceMain(const std::vector<std::string>& aArgs);

// The control handler: 1 stop, 2 pause, 3 continue; any other code changes
// nothing. Writes the status block's flags and reports the status record.
// Raises "MapViewOfFile" when the block cannot be written.
void ServiceHandler(std::uint32_t aControl);

// ` "/<switch>:<value>"` when the command line gives the switch a value,
// else empty.
std::string SwitchArg(const std::string& aSwitch);

// The command line the service is installed with: the program path (quoted
// when it holds a blank), " /SILENT", the quoted "/I:" settings file, then
// SwitchArg of "F" and of "O".
std::string ServiceCommandLine();

// One pass of the run loop over the status record: when the pause flag
// changed, the state becomes 7 (paused) or 4 (running); a pending pause (6)
// or continue (5) that the flag confirms becomes final. Then the record is
// reported (meaningful only in the service process).
void ServiceRunLoopPass(bool aPaused, bool aPauseChanged);

// Passes the engine's status text ("Ready", "Paused", ...) to the service
// manager when it changed (shown by `systemctl status` under systemd);
// nothing outside the service process.
void ServiceReportText(const std::string& aText);

// The state of the status record, for tests and the run loop.
std::uint32_t ServiceCurrentState();
