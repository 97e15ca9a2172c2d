// What the programs know about where they run, worked out once at start-up:
// the program's own name and folder, the product's folder tree on the
// machine, the machine's and the account's names, the processor, the
// operating-system version, the machine's IPv4 addresses and the program's
// version information (AppVersion). Also the process-wide application state
// AppState: the numbered state of the program kept as a stack (starting,
// connecting, ready, closing, ...), the program's mode (service, console or
// desktop program) and whether it runs with administrator rights.
//
// Folders are joined with "/". The product's folders are those of the
// program's own version information (product name, "v" and major version)
// below the machine's folders for programs and data (platform System.h), so
// that with CORVINA_ROOT=/m the engine's data live in /m/var/opt/Corvina/v8.
// Only UserFolder is created here.
//
// Ownership: qcSystemInfoInit() creates AppState and AppVersion and
// qcSystemInfoFinal() frees them; both are plain observer pointers, null
// outside that span.
//
// Thread-safety: Init and Final run on the main thread while no other thread
// uses the unit; the values are read-only afterwards (the server link re-forms
// some folders during its own start-up). A TAppState may be read on any
// thread while another thread changes it: the state stack is guarded by a
// small mutex of its own and the two modes are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "DateTime.h"
#include "qcVersionInfo.h"

// ---- Application state ----------------------------------------------------

enum TAppMode : std::uint8_t {
  amUnKnown = 0,
  amWinGUI = 1,      // desktop program
  amWinService = 2,  // started by the service layer
  amWinConsole = 3,  // console program
};

enum TUserMode : std::uint8_t {
  umUser = 0,
  umAdministrator = 1,
};

class TAppState {
 public:
  // Empty stack; UserMode umAdministrator when the process runs with
  // administrator rights, else umUser; AppMode amWinService when UserName is
  // "SYSTEM" or "LocalSystem" (any case), else amWinConsole for a console
  // program (IsConsole) and amWinGUI for a desktop program.
  TAppState();
  TAppState(const TAppState&) = delete;
  TAppState& operator=(const TAppState&) = delete;

  // Empties the stack.
  void Clear();
  // Pushes state aAS.
  void Enter(std::uint16_t aAS);
  // Pops the top state and returns it; 1 ("Unknown") on an empty stack.
  std::uint16_t Leave();
  // The top state; 1 ("Unknown") on an empty stack.
  std::uint16_t State() const;
  // The text of State(): "Ready" for 8, "Closing" for 12, "Unknown" for a
  // number outside 1 to 13.
  std::string Text() const;
  bool Ready() const { return State() == 8; }
  bool Aborting() const { return State() == 11; }

  TAppMode AppMode() const { return zAM.load(); }
  void SetAppMode(TAppMode mode) { zAM.store(mode); }
  TUserMode UserMode() const { return zUM.load(); }
  void SetUserMode(TUserMode mode) { zUM.store(mode); }

 private:
  mutable std::mutex fLock;  // guards zS
  std::vector<std::uint16_t> zS;
  std::atomic<TAppMode> zAM;
  std::atomic<TUserMode> zUM;
};

// ---- Process-wide values ----------------------------------------------------

// Set by the program's main file before the units initialise: true for a
// console program (the engine), false for a desktop program (the manager).
extern bool IsConsole;

extern TAppState* AppState;
extern TVersionInfo* AppVersion;  // of the program's own file

extern TDateTime StartTime;
extern std::string ExeFolder;   // without trailing "/"
extern std::string ExeName;     // with extension
extern std::string AppName;     // ExeName without extension
extern std::string UserFolder;  // the account's application-data folder
extern std::string BaseProgFolder, BaseDataFolder, BaseUserFolder;

// BaseDataFolder + "/Data", "/Icons", "/Sound", "/Temp", "/Log", "/Help",
// "/Config", "/Backup", "/Server".
extern std::string DataFolder, IconFolder, SoundFolder, TempFolder, LogFolder, HelpFolder,
    ConfigFolder, BackupFolder, ServerFolder;
// ServerFolder + "/Master", "/Email", "/DB", "/WWW".
extern std::string ServerMasterFolder, ServerEmailFolder, ServerDBFolder, ServerWWWFolder;
// TempFolder + "/DBbak", "/DBrest".
extern std::string TempDBbakFolder, TempDBrestFolder;
// ConfigFolder + "/" + AppName + ".cfg" or ".ini"; LogFolder + "/" + AppName +
// ".log"; ConfigFolder + "/" + product + ".cfg" or ".ini"; ConfigFolder +
// "/Comms.ini".
extern std::string AppCfgFile, AppIniFile, AppLogFile, ProductCfgFile, ProductIniFile, CommsIniFile;
// The account's documents folder and its "Pictures", "Video", "Music".
extern std::string DocumentsFolder, PicturesFolder, VideoFolder, MusicFolder;

extern std::string ComputerName;  // "Windows PC" when it cannot be read
extern std::string UserName;      // "Unknown" when it cannot be read
extern std::string CPUName;       // e.g. "x64 (AMD or Intel) - 4 CPUs"
extern std::string OSVersion;     // kernel release as major.minor.build
extern std::string LocalIPs;      // e.g. "192.168.1.20,10.0.0.5"

// ---- Start-up and exit --------------------------------------------------------

// Works out every value above for the program file ProgramFile (a full path),
// creates UserFolder, creates AppVersion from ProgramFile and, when it does
// not exist, AppState in state 8 ("Ready"). Errors of reading the version
// information propagate (TVersionInfo); nothing else fails.
void SystemInfoInit(const std::string& ProgramFile);

// Forms OSVersion and CPUName only, for a program that needs no folders (the
// stand-in library server); SystemInfoInit does it too.
void MachineFactsInit();

// The processor text for an architecture (platform processorArchitecture())
// and a number of processors: "x64 (AMD or Intel) - 4 CPUs".
std::string CPUNameOf(const std::string& Architecture, unsigned Count);

// Moves BaseDataFolder to aFolder (a trailing "/" dropped) and forms every
// folder and file name below it anew, as SystemInfoInit does; creates
// nothing. Used by the server link's start-up.
void SetBaseDataFolder(const std::string& aFolder);

// SystemInfoInit for the running program. Safe to call again after
// qcSystemInfoFinal().
void qcSystemInfoInit();
// Frees AppVersion and AppState.
void qcSystemInfoFinal();
