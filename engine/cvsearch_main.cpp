#include "cvsearch_main.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <thread>

#include "Accounts.h"
#include "Application.h"
#include "MessageQueue.h"
#include "Process.h"
#include "QX8_ClickView_DM.h"
#include "ServiceHost.h"
#include "ServiceManager.h"
#include "qcCMDline.h"
#include "qcConsoleUtils.h"
#include "qcLog.h"
#include "qcSystemInfo.h"
#include "qxComms.h"

platform::NamedBlock StatusBlock;
std::string MachineName;
TStatusBlock PrivateBlock;

namespace {

const std::string kRule(60, '-');
// What the last engine run of this process ended with; written by the thread
// that ran it (the service's, in service mode), read by the command body.
std::atomic<int> gEngineExitCode{0};
constexpr std::uint32_t kErrorNoneMapped = 1332;  // no account for the id

// An error that ends a command body with its message.
class ECommand : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Today's date in the locale's short form.
std::string ShortDateToday() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::size_t n = std::strftime(text, sizeof text, "%x", &local);
  return std::string(text, n);
}

std::string HexUpper(std::uint32_t aValue) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", aValue);
  return text;
}

bool Has(const char* aSwitch) { return CMDline->HasSwitch(aSwitch); }

// Waits for a line on standard input; false when the input has ended.
bool WaitForEnter() {
  std::string line;
  return static_cast<bool>(std::getline(std::cin, line));
}

// The whole status block as it stands; a block that is not whole is
// reported, never trusted.
void ReadStatusBlock(unsigned char (&aBlock)[kStatusBlockSize]) {
  if (StatusBlock.size() != kStatusBlockSize || !StatusBlock.read(0, aBlock, kStatusBlockSize))
    throw ECommand("Status block malformed");
}

// ---- The engine run ---------------------------------------------------------

// One 100 ms pass of the run loop after the sleep: takes the requests of the
// shared block into the private copy and the module.
void TakeRequests(TDMcv& aModule) {
  unsigned char block[kStatusTextOffset];
  if (!StatusBlock.read(0, block, sizeof block)) return;  // cut short: nothing to take
  PrivateBlock.Stop = block[kStatusStopOffset];
  bool paused = block[kStatusPauseOffset] != 0;
  bool pauseChanged = paused != aModule.Pause;
  if (pauseChanged) aModule.Pause = paused;
  ServiceRunLoopPass(paused, pauseChanged);
  if (block[kStatusResetOffset] != PrivateBlock.Reset) {
    PrivateBlock.Reset = block[kStatusResetOffset];
    aModule.ResetStatus();
  }
}

void PublishStatus(TDMcv& aModule) {
  PrivateBlock.SetStatusText(aModule.Status());
  unsigned char block[kStatusBlockSize];
  PrivateBlock.WriteTo(block);
  // Every field the engine alone writes, from the process id on: a block
  // cut short is whole again.
  StatusBlock.write(kStatusProcessIdOffset, block + kStatusProcessIdOffset,
                    kStatusBlockSize - kStatusProcessIdOffset);
  ServiceReportText(aModule.Pause ? "Paused" : aModule.Status());
}

// A pass of the loop for while its thread waits in a long request to the
// library server (the server check, a registration): the status block stays
// current and its requests are taken. True once a stop is asked.
bool PassWhileWaiting(TDMcv& aModule) {
  try {
    PublishStatus(aModule);
    TakeRequests(aModule);
  } catch (const std::exception&) {
    // The next pass of the loop itself meets the error.
  }
  return PrivateBlock.Stop != 0;
}

// Takes one message of this thread. An error of its handler is logged, when
// the log can be written, and the loop goes on, as the message loop's default
// error handling does.
void DispatchOneMessage() {
  std::optional<platform::Message> message = platform::peekMessage();
  if (!message) return;
  if (message->isQuit()) {
    PrivateBlock.Stop = 1;
    return;
  }
  try {
    message->dispatch();
  } catch (const std::exception& e) {
    try {
      AppLog->Log(0, std::string("ERROR  : ") + e.what());
    } catch (const std::exception&) {
      // The log keeps the line for its next save.
    }
  }
}

// Hands the server client a pass of the loop to run while it waits on this
// thread, for as long as the loop runs.
class TWaitingPasses {
 public:
  explicit TWaitingPasses(TDMcv& aModule) {
    if (Comms == nullptr) return;
    const std::thread::id loop = std::this_thread::get_id();
    Comms->SetOnStopCheck([&aModule, loop] {
      return std::this_thread::get_id() == loop && PassWhileWaiting(aModule);
    });
  }
  ~TWaitingPasses() {
    if (Comms != nullptr) Comms->SetOnStopCheck({});
  }
  TWaitingPasses(const TWaitingPasses&) = delete;
  TWaitingPasses& operator=(const TWaitingPasses&) = delete;
};

void RunLoop(TDMcv& aModule) {
  aModule.ResetStatus();
  AppLog->Log(2, std::string(kServiceName) + " started " + ShortDateToday());
  platform::StopSignalCatcher signals;
  TWaitingPasses waitingPasses(aModule);
  do {
    // What the log says is on file and console before the status it led to.
    try {
      AppLog->Flush();
    } catch (const std::exception&) {
      // A failed save is the log's to raise to its next writer.
    }
    PublishStatus(aModule);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    TakeRequests(aModule);
    DispatchOneMessage();
    // SIGTERM (the service manager's stop) is a stop control.
    if (platform::stopping()) {
      PrivateBlock.Stop = 1;
      try {
        ServiceHandler(platform::kServiceControlStop);
      } catch (const std::exception&) {
        // Logged by RaiseOSError; the loop ends all the same.
      }
    }
  } while (PrivateBlock.Stop == 0 && !aModule.Terminate);
  try {
    aModule.ShutDown();
    aModule.LogServiceStatus();
  } catch (const std::exception&) {
    // The engine is going anyway.
  }
  aModule.LogAlert(1, std::string(kServiceName) +
                          (aModule.Terminate ? " terminated " : " stopped ") + ShortDateToday());
}

// ---- The command body -------------------------------------------------------

// The switches that act on a running engine.
constexpr const char* kControlSwitches[] = {"STATUS", "STOP",     "KILL",    "RESET",
                                            "PAUSE",  "CONTINUE", "SECURITY"};

void ShowStatus() {
  unsigned char block[kStatusBlockSize];
  ReadStatusBlock(block);
  AppLog->Log(2, "ProcessId: $" + HexUpper(StatusProcessId(block)));
  // The text is shown escaped, one line, whatever it holds.
  AppLog->Log(2, LogEscape(StatusText(block)));
  if (block[kStatusPauseOffset] != 0) AppLog->Log(2, "PAUSED");
}

void ResetRunning() {
  AppLog->Log(2, "    telling Service to RESET ...");
  unsigned char block[kStatusBlockSize];
  ReadStatusBlock(block);
  const unsigned char counter = block[kStatusResetOffset] + 1;
  if (!StatusBlock.write(kStatusResetOffset, &counter, 1)) throw ECommand("Status block malformed");
}

void LogSecurity() {
  TAccountSid owner{OSCall("GetSecurityInfoProc", [] { return StatusBlock.ownerId(); }),
                    TAccountSid::User};
  TAccountSid group{OSCall("GetSecurityInfoProc", [] { return StatusBlock.groupId(); }),
                    TAccountSid::Group};
  LogAccountSid(owner);
  LogAccountSid(group);
}

void KillRunning() {
  AppLog->Log(2, "    KILLing service ...");
  unsigned char block[kStatusBlockSize];
  ReadStatusBlock(block);
  // Only the engine that made the block and holds it is ever killed.
  const std::uint32_t processId = StatusProcessId(block);
  auto holdsBlock = [processId] { return StatusBlock.creatorProcess() == processId; };
  if (processId <= 1 || !holdsBlock())
    throw ECommand("Process $" + HexUpper(processId) +
                   " does not hold the status block: nothing killed");
  OSCall("OpenProcess", [&] { platform::terminateProcess(processId, holdsBlock); });
}

// An engine runs: the first control switch given acts on it.
void ActOnRunning() {
  AppLog->Log(2, "    Service Status ...");
  if (Has("STATUS")) {
    ShowStatus();
  } else if (Has("STOP")) {
    AppLog->Log(2, "    telling Service to STOP ...");
    ServiceHandler(platform::kServiceControlStop);
  } else if (Has("PAUSE")) {
    AppLog->Log(2, "    telling Service to PAUSE ...");
    ServiceHandler(platform::kServiceControlPause);
  } else if (Has("CONTINUE")) {
    AppLog->Log(2, "    telling Service to CONTINUE ...");
    ServiceHandler(platform::kServiceControlContinue);
  } else if (Has("RESET")) {
    ResetRunning();
  } else if (Has("SECURITY")) {
    LogSecurity();
  } else if (Has("KILL")) {
    KillRunning();
  } else {
    throw ECommand("Cannot start, instance already running");
  }
}

// No engine runs and no switch asks for one: create the block and run the
// engine, under the service dispatcher or in the console.
void RunNew() {
  std::string backingFile = CMDline->SwitchValue("F", "");
  try {
    StatusBlock = platform::NamedBlock::create(kStatusBlockName, kStatusBlockSize, backingFile);
  } catch (const platform::OSError& e) {
    RaiseOSError(e.call() == "CreateFile" ? "CreateFile" : "CreateFileMapping", e.code());
  }
  // Another engine got there between our look and our creation.
  if (StatusBlock.alreadyExisted()) throw ECommand("Cannot start, instance already running");
  // Only the process id: a control request made since the creation stays.
  unsigned char block[kStatusBlockSize];
  PrivateBlock.WriteTo(block);
  if (!StatusBlock.write(kStatusProcessIdOffset, block + kStatusProcessIdOffset, 4))
    RaiseOSError("MapViewOfFile", platform::kErrorInvalidHandle);
  if (IsServiceAccount()) {
    AppState->SetAppMode(amWinService);
    AppLog->Log(2, kRule);
    AppLog->Log(2, "Running as SERVICE");
    AppLog->Log(2, kRule);
    OSCall("StartServiceCtrlDispatcher",
           [] { platform::startServiceCtrlDispatcher(kServiceName, ServiceMain); });
  } else {
    AppLog->Log(2, kRule);
    AppLog->Log(2, "Running from Command Line ...");
    AppLog->Log(2, kRule);
    RunEngine();
  }
}

void ActWithoutEngine() {
  for (const char* name : kControlSwitches) {
    if (Has(name)) {
      AppLog->Log(2, "Service Command BUT NOT running ");
      throw ECommand("Program not running");
    }
  }
  PrivateBlock.ProcessId = platform::currentProcessId();
  if (Has("INSTALL")) {
    AppLog->Log(2, std::string("Installing service \"") + kServiceName + "\"");
    InstallService(true);
  } else if (Has("UNINSTALL")) {
    AppLog->Log(2, std::string("Uninstalling service \"") + kServiceName + "\"");
    InstallService(false);
  } else {
    RunNew();
  }
}

void CommandPass() {
  MachineName = CMDline->SwitchValue("N", "");
  PrivateBlock.Clear();
  StatusBlock = platform::NamedBlock::open(kStatusBlockName);
  if (!StatusBlock.isOpen()) {
    int error = StatusBlock.error();
    if (error != platform::kErrorFileNotFound && error != platform::kErrorInvalidName)
      RaiseOSError("OpenFileMapping", error);
  }
  try {
    if (StatusBlock.isOpen())
      ActOnRunning();
    else
      ActWithoutEngine();
  } catch (...) {
    StatusBlock.close();
    throw;
  }
  StatusBlock.close();
}

// One pass of the command body; true when it asks for another pass.
bool CommandBody(int& aExitCode) {
  try {
    gEngineExitCode = 0;
    CommandPass();
    aExitCode = gEngineExitCode;  // 0 unless an engine this pass ran failed
  } catch (const std::exception& e) {
    AppLog->Log(2, e.what());
    aExitCode = 1;
    if (!Has("SILENT") && !Has("Q") && !Has("STATUS")) {
      AppLog->Log(2, "");
      AppLog->Log(2, "Press <Enter> to quit");
      WaitForEnter();
    }
  }
  if (Has("SILENT") || Has("Q")) return false;
  AppLog->Log(2, "");
  if (!Has("STATUS")) return false;
  AppLog->Log(2, "Press <Enter> to refresh, <Ctrl+C> to quit...");
  return WaitForEnter();
}

void SetUpLog() {
  AppLog->SetOverWrite(true);
  AppLog->SetUnique(false);
  AppLog->SetMaxLines(300);
  AppLog->SetLevel(4);
  std::string fileName = BaseDataFolder + "/Log/" + AppName + ".log";
  if (Has("O")) {
    AppLog->SetMaxLines(0);
    fileName = CMDline->SwitchValue("O", "");
  }
  AppLog->SetFileName(fileName);
  AppLog->Open();
}

void LogBanner() {
  AppLog->Log(2,
              std::string("<") + kServiceDisplayName + "> for Windows 7,8,10 & Server 2008r2/2012");
  AppLog->Log(2, AppName + " " + AppVersion->Version() + " [" +
                     std::to_string(AppVersion->Build()) + "] " + AppVersion->Copyright());
  AppLog->Log(2, kRule);
  switch (AppState->AppMode()) {
    case amWinGUI:
      AppLog->Log(2, "Running in DESKTOP mode");
      break;
    case amWinService:
      AppLog->Log(2, "Running in SERVICE mode");
      break;
    case amWinConsole:
      AppLog->Log(2, "Running in CONSOLE mode");
      break;
    default:
      break;
  }
  AppLog->Log(2, kRule);
}

}  // namespace

void RaiseOSError(const std::string& aCall, int aCode) {
  std::string message = platform::systemMessage(aCode);
  if (AppLog) AppLog->Log(2, "ERROR : [" + aCall + "]  " + message);
  throw platform::OSError(aCall, aCode);
}

void LogAccountSid(const TAccountSid& aSid) {
  static const char* const kKindNames[] = {
      "User", "Group", "Domain", "Alias", "WellKnownGroup", "DeletedAccount", "Invalid", "Unknown"};
  std::optional<std::string> name;
  if (aSid.Kind == TAccountSid::User) {
    if (auto user = platform::findUser(aSid.Id)) name = user->name;
  } else {
    name = platform::groupName(aSid.Id);
  }
  if (!name) RaiseOSError("LookupAccountSid", kErrorNoneMapped);
  std::string kind =
      aSid.Kind >= 1 && aSid.Kind <= 8 ? kKindNames[aSid.Kind - 1] : std::to_string(aSid.Kind);
  AppLog->Log(2, "Sid: " + kind + " Owner:\"" + *name + "\" Group:\"" + ComputerName + "\"");
}

int RunEngine() {
  std::unique_ptr<TDMcv> module;
  bool failed = true;
  try {
    module = TDMcv::Create();
    DMcv = module.get();
    RunLoop(*module);
    failed = module->Terminate || platform::terminateRequested();
  } catch (const std::exception& e) {
    try {
      if (module)
        module->LogAlert(1, e.what());
      else
        ConsoleWriteLn(e.what());
    } catch (const std::exception&) {
      // Nowhere left to tell.
    }
  }
  DMcv = nullptr;
  module.reset();
  const int exitCode = failed ? kEngineFailedExitCode : 0;
  gEngineExitCode = exitCode;
  return exitCode;
}

std::vector<std::string> UsageText() {
  const std::string name = AppName;
  return {
      "Usage: \"" + name +
          "\" [/STATUS] [/PAUSE] [/CONTINUE] [/STOP] [/KILL] [/RESET] [/I:<inifile>] [/H] [/?] "
          "[/M:<machine>] [/INSTALL] [/U:<user>] [/P:<psw>] [/F:<file>] [/UNINSTALL] [/SILENT] "
          "[/SECURITY] [/O:<stdout>]",
      "",
      "Description:",
      "   /PAUSE     pause processing",
      "   /CONTINUE  continue processing",
      "   /STOP      stop process",
      "   /KILL      kill process",
      "   /STATUS    get status",
      "   /RESET     reset status",
      "   /INSTALL   install NT service",
      "   <user>     service account \"DomainName\\Username\", default: \"LocalSystem\"",
      "   <psw>      service account password",
      "   <machine>  NT service machine name",
      "   <file>     shared status file",
      "   /UNINSTALL uninstall NT service",
      "   <inifile>  configuration file, default is <name>.INI in program directory",
      "   /SILENT    no stdout output",
      "   <stdout>   stdout file",
      "   /SECURITY  print security info",
      "   /Q         no user input in STATUS",
      "",
      "WARNING:",
      "Long names containing spaces put as quoted parameter",
      "",
      "Examples :",
      "  " + name,
      "  " + name + " /STOP",
      "  " + name + " /STATUS",
      "  " + name + " /INSTALL /O:stdout.txt /F:aTYPE.1.pid",
  };
}

int CvsearchMain() {
  CMDline->SetSwitchChar('/');
  CMDline->SetSwitchValueChar(':');
  CMDline->SetIgnoreSwitchCase(true);
  SetUpLog();
  LogBanner();
  if (Has("HELP") || Has("H") || Has("?")) {
    for (const std::string& line : UsageText()) AppLog->Log(2, line);
    return 0;
  }
  AppLog->Log(2, "Checking if already running ...");
  AppLog->Log(2, "Checking parameters ...");
  int exitCode = 0;
  while (CommandBody(exitCode)) {
  }
  return exitCode;
}
