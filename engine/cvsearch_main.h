// The engine program from its main routine to its exit code: the command line
// and its switches, the status block as single-instance guard and control
// channel, and the run loop that keeps the engine's data module alive.
//
// One executable serves three ways. Started while no engine runs, it runs the
// engine: in the console, or under the service dispatcher when it runs under
// the service's account. Started while an engine runs, it is the control
// tool: "STATUS", "STOP", "PAUSE", "CONTINUE", "RESET", "SECURITY", "KILL" act
// on the running engine through the status block. "INSTALL" and "UNINSTALL"
// add and remove the service.
//
// The program's globals (the status block, the machine name, the private copy
// of the block) live here; the service host shares them.
//
// Thread-safety: the main routine and the command body run on the main
// thread. RunEngine runs on the main thread in the console and on the
// service's thread in service mode; the service handler then runs on the main
// thread and touches only the status block and the service status record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "NamedBlock.h"
#include "OSError.h"
#include "StatusBlock.h"

// The status block while this process holds it (the engine, or a
// control command acting on one).
extern platform::NamedBlock StatusBlock;
// The machine named by "N", kept for the whole run.
extern std::string MachineName;
// The engine's private copy of the status block.
extern TStatusBlock PrivateBlock;

// Raises an operating-system error named after a failed call: logs at level 2
// "ERROR : [<call>]  <system message>" and throws platform::OSError whose
// message is "<call>:  <system message>". The code defaults to the calling
// thread's last error.
[[noreturn]] void RaiseOSError(const std::string& aCall, int aCode = platform::lastError());

// Runs aBody and turns a platform::OSError out of it into RaiseOSError of
// aCall with the error's code.
template <class F>
decltype(auto) OSCall(const char* aCall, F&& aBody) {
  try {
    return aBody();
  } catch (const platform::OSError& e) {
    RaiseOSError(aCall, e.code());
  }
}

// An account as the block's security information names it: a user or a group
// id of the block's file.
struct TAccountSid {
  enum TKind : int { User = 1, Group = 2 };
  std::uint32_t Id = 0;
  int Kind = User;
};

// Logs at level 2 `Sid: <kind> Owner:"<account>" Group:"<domain>"` for the
// account. Raises "LookupAccountSid" when the id names no account.
void LogAccountSid(const TAccountSid& aSid);

// The exit code of an engine that ended because of a failure, for the
// process and (as the service-specific code) for the service.
inline constexpr int kEngineFailedExitCode = 1;

// The run loop: creates the data module, publishes its status into the block
// every 100 ms, follows the block's stop, pause and reset requests and
// dispatches one message of this thread per pass, until a stop request, a
// quit message, SIGINT or SIGTERM, the application's termination request or
// the module's Terminate. Errors inside are written as a console line and do
// not leave it. Returns 0 when the engine was asked to stop (a stop request,
// a quit message, SIGINT, SIGTERM), kEngineFailedExitCode when it ended
// because of a failure (no library server at start-up, which requests
// termination, the module's Terminate, or an error that ended the loop);
// the program's exit code is set to match.
int RunEngine();

// The lines of the usage text, with the program's name filled in.
std::vector<std::string> UsageText();

// The main routine, run after the units have started: configures the command
// line and the log, writes the banner, runs the command body (again while
// "STATUS" asks for it) and returns the exit code.
int CvsearchMain();
