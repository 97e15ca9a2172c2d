/*
 * Works out, once at start-up, the program's name and folder, the roots of the product's program,
 * data and user folders, and a fixed tree of folder and file names below the data root, along with
 * machine facts and IPv4 addresses, all kept in globals. SystemInfoInit runs these steps in an
 * order the later ones depend on. It owns the version information and the application state behind
 * the AppVersion and AppState observers. TAppState is a mutex-guarded stack of state numbers, and
 * an empty stack reads as state 1.
 */
#include "qcSystemInfo.h"

#include <array>
#include <filesystem>
#include <memory>
#include <system_error>

#include "Accounts.h"
#include "System.h"
#include "Text.h"

namespace {

// Indexed by state number; the 14 entries cover 0 to 13, and Text maps any other number to entry
// 0.
constexpr std::array<const char*, 14> kStateTexts = {
    "Unknown",  // 0: not a state
    "Unknown", "Starting", "Initialising", "Connecting", "Loading", "Backing Up", "Restoring",
    "Ready",   "Working",  "Searching",    "Aborting",   "Closing", "Shutdown",
};

// The number State and Leave report for an empty stack.
constexpr std::uint16_t kNoState = 1;

std::unique_ptr<TAppState> gAppState;
std::unique_ptr<TVersionInfo> gAppVersion;

// Reads IsConsole, so the program's main file must set it before this runs.
TAppMode AppModeOf(const std::string& userName) {
  if (platform::sameText(userName, "SYSTEM") || platform::sameText(userName, "LocalSystem"))
    return amWinService;
  return IsConsole ? amWinConsole : amWinGUI;
}

// The path cut after its last separator, which stays: "/m/opt/programs"
// gives "/m/opt/"; a path without separator gives "".
std::string ParentFolder(const std::string& path) {
  std::size_t cut = path.rfind('/');
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// Drops one trailing "/" only: "/a//" gives "/a/".
std::string WithoutTrailingSeparator(std::string path) {
  if (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// The folder is not checked: an empty folder gives "/" + name.
std::string Join(const std::string& folder, const std::string& name) { return folder + "/" + name; }

// Empty gives the fallback; anything longer is cut, so a 300-character host name keeps its first
// 255.
std::string OrDefault(std::string value, std::size_t maxLength, const char* fallback) {
  if (value.empty()) return fallback;
  if (value.size() > maxLength) value.resize(maxLength);
  return value;
}

// "/opt/bin/engine.exe" gives ExeFolder "/opt/bin", ExeName "engine.exe" and AppName "engine"; for
// "/engine", the parent "/" becomes "".
void FormProgramNames(const std::string& programFile) {
  std::filesystem::path path(programFile);
  ExeFolder = WithoutTrailingSeparator(path.parent_path().string());
  ExeName = path.filename().string();
  AppName = path.stem().string();
}

void FormUserFolder() {
  UserFolder = platform::specialFolder(platform::SpecialFolder::AppData);
  std::error_code ignored;  // a folder that cannot be made is found missing later
  if (!UserFolder.empty()) std::filesystem::create_directories(UserFolder, ignored);
}

// Needs BaseDataFolder and AppName set first; ServerFolder and TempFolder are formed before the
// names below them.
void FormDataNames(const std::string& product) {
  DataFolder = Join(BaseDataFolder, "Data");
  IconFolder = Join(BaseDataFolder, "Icons");
  SoundFolder = Join(BaseDataFolder, "Sound");
  TempFolder = Join(BaseDataFolder, "Temp");
  LogFolder = Join(BaseDataFolder, "Log");
  HelpFolder = Join(BaseDataFolder, "Help");
  ConfigFolder = Join(BaseDataFolder, "Config");
  BackupFolder = Join(BaseDataFolder, "Backup");
  ServerFolder = Join(BaseDataFolder, "Server");
  ServerMasterFolder = Join(ServerFolder, "Master");
  ServerEmailFolder = Join(ServerFolder, "Email");
  ServerDBFolder = Join(ServerFolder, "DB");
  ServerWWWFolder = Join(ServerFolder, "WWW");
  TempDBbakFolder = Join(TempFolder, "DBbak");
  TempDBrestFolder = Join(TempFolder, "DBrest");
  AppCfgFile = Join(ConfigFolder, AppName + ".cfg");
  AppIniFile = Join(ConfigFolder, AppName + ".ini");
  AppLogFile = Join(LogFolder, AppName + ".log");
  ProductCfgFile = Join(ConfigFolder, product + ".cfg");
  ProductIniFile = Join(ConfigFolder, product + ".ini");
  CommsIniFile = Join(ConfigFolder, "Comms.ini");
}

void FormDocumentFolders() {
  DocumentsFolder = platform::specialFolder(platform::SpecialFolder::Documents);
  PicturesFolder = Join(DocumentsFolder, "Pictures");
  VideoFolder = Join(DocumentsFolder, "Video");
  MusicFolder = Join(DocumentsFolder, "Music");
}

// Comma-separated with no spaces; empty when no address is found.
std::string FormLocalIPs() {
  std::string list;
  for (const std::string& ip : platform::localIPv4Addresses())
    list += (list.empty() ? "" : ",") + ip;
  return list;
}

}  // namespace

bool IsConsole = false;
TAppState* AppState = nullptr;
TVersionInfo* AppVersion = nullptr;

TDateTime StartTime = 0;
std::string ExeFolder, ExeName, AppName, UserFolder, BaseProgFolder, BaseDataFolder, BaseUserFolder;
std::string DataFolder, IconFolder, SoundFolder, TempFolder, LogFolder, HelpFolder, ConfigFolder,
    BackupFolder, ServerFolder;
std::string ServerMasterFolder, ServerEmailFolder, ServerDBFolder, ServerWWWFolder;
std::string TempDBbakFolder, TempDBrestFolder;
std::string AppCfgFile, AppIniFile, AppLogFile, ProductCfgFile, ProductIniFile, CommsIniFile;
std::string DocumentsFolder, PicturesFolder, VideoFolder, MusicFolder;
std::string ComputerName, UserName, CPUName, OSVersion, LocalIPs;

TAppState::TAppState()
    : zAM(AppModeOf(UserName)), zUM(platform::runsAsAdministrator() ? umAdministrator : umUser) {}

void TAppState::Clear() {
  std::lock_guard guard(fLock);
  zS.clear();
}

void TAppState::Enter(std::uint16_t aAS) {
  std::lock_guard guard(fLock);
  zS.push_back(aAS);
}

std::uint16_t TAppState::Leave() {
  std::lock_guard guard(fLock);
  if (zS.empty()) return kNoState;
  const std::uint16_t top = zS.back();
  zS.pop_back();
  return top;
}

std::uint16_t TAppState::State() const {
  std::lock_guard guard(fLock);
  return zS.empty() ? kNoState : zS.back();
}

// Reads State() once under its lock, then checks it against the table's bounds.
std::string TAppState::Text() const {
  const std::uint16_t state = State();
  return state < kStateTexts.size() ? kStateTexts[state] : kStateTexts[0];
}

std::string CPUNameOf(const std::string& Architecture, unsigned Count) {
  const std::string& a = Architecture;
  const char* name = "Could NOT identify CPU";
  // Tried in order: "x86_64" or "amd64", then "x86" or any four-letter "i?86" such as "i686", then
  // "aarch64" or any name starting "arm", then "ia64"; an empty name and every other name each get
  // their own text. Example: "i686" with 4 gives "x86 - 4 CPUs".
  if (a == "x86_64" || a == "amd64")
    name = "x64 (AMD or Intel)";
  else if (a == "x86" || (a.size() == 4 && a[0] == 'i' && a.compare(2, 2, "86") == 0))
    name = "x86";
  else if (a == "aarch64" || a.rfind("arm", 0) == 0)
    name = "ARM";
  else if (a == "ia64")
    name = "Intel Itanium-based";
  else if (a.empty())
    name = "unkonwn";  // the system could not tell
  return std::string(name) + " - " + std::to_string(Count) + " CPUs";
}

// StartTime is taken first; the program names come before the data names, which need AppName, and
// the version before the product folders.
void SystemInfoInit(const std::string& ProgramFile) {
  StartTime = platform::nowLocal();
  FormProgramNames(ProgramFile);
  FormUserFolder();
  std::string programsParent =
      ParentFolder(platform::specialFolder(platform::SpecialFolder::ProgramFiles));
  std::string dataParent =
      ParentFolder(platform::specialFolder(platform::SpecialFolder::CommonAppData));

  gAppVersion = std::make_unique<TVersionInfo>(ProgramFile);
  AppVersion = gAppVersion.get();
  const std::string product = AppVersion->Product();
  const std::string productFolder = product + "/v" + std::to_string(AppVersion->Major());
  // ProgramFiles "/m/opt/programs", product "Product" and major version 8 give programsParent
  // "/m/opt/" and BaseProgFolder "/m/opt/Product/v8".
  BaseProgFolder = Join(WithoutTrailingSeparator(programsParent), productFolder);
  BaseDataFolder = Join(WithoutTrailingSeparator(dataParent), productFolder);
  BaseUserFolder = Join(UserFolder, productFolder);

  ComputerName = OrDefault(platform::hostName(), 255, "Windows PC");
  UserName = OrDefault(platform::accountName(), 254, "Unknown");
  // Comes after UserName is set, because TAppState's constructor reads it; a repeated call keeps
  // the existing stack as it is.
  if (!gAppState) {
    gAppState = std::make_unique<TAppState>();
    gAppState->Enter(8);
  }
  AppState = gAppState.get();

  FormDataNames(product);
  FormDocumentFolders();
  MachineFactsInit();
  LocalIPs = FormLocalIPs();
}

void MachineFactsInit() {
  platform::KernelVersion kernel = platform::kernelVersion();
  // Kernel 10.0 build 19045 gives "10.0.19045".
  OSVersion = std::to_string(kernel.major) + "." + std::to_string(kernel.minor) + "." +
              std::to_string(kernel.build);
  CPUName = CPUNameOf(platform::processorArchitecture(), platform::processorCount());
}

void SetBaseDataFolder(const std::string& aFolder) {
  BaseDataFolder = WithoutTrailingSeparator(aFolder);
  // Without AppVersion the product is empty, giving ConfigFolder + "/.cfg" and "/.ini" as the
  // product files.
  FormDataNames(AppVersion ? AppVersion->Product() : std::string());
}

void qcSystemInfoInit() { SystemInfoInit(platform::exePath()); }

void qcSystemInfoFinal() {
  // Each observer is cleared before the object it points to is freed.
  AppVersion = nullptr;
  gAppVersion.reset();
  AppState = nullptr;
  gAppState.reset();
}
