/*
 * Tests SystemInfoInit, which fills global strings with folder and file names, the account, the
 * application mode and machine values, using the program path and the environment.
 * qcSystemInfoFinal tears this state down. Each fixture test gets its own TempMachineRoot with
 * HOME inside it, and XDG_CONFIG_HOME and CORVINA_SERVICE_ACCOUNT are removed, so results depend
 * only on what the test sets. The ScopedEnv guards restore variables as they are destroyed.
 * CPUNameOf and parseKernelRelease are checked directly, without init.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <tuple>

#include "Accounts.h"
#include "System.h"
#include "TempMachineRoot.h"
#include "qcSystemInfo.h"

namespace fs = std::filesystem;

namespace {

// Sets (or with nullopt removes) an environment variable for a scope.
class ScopedEnv {
 public:
  // Saves the earlier value, or its absence, so the destructor can put back exactly what was
  // there. An empty string is kept as a value, not treated as unset.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; every caller here passes a
  // string literal.
  const char* name_;
  std::optional<std::string> old_;
};

// The path to the built cvsearch binary, formed from the BIN_DIR macro. Its file name gives
// ExeName and AppName "cvsearch".
const std::string kEngine = std::string(BIN_DIR) + "/cvsearch";

// A machine of its own with a home folder inside it.
class SystemInfoTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: the root first, then HOME inside it, then the variable
  // guards. Destruction reverses this, so the environment is restored before the root goes.
  TempMachineRoot root;
  std::string home = root.path() + "/home/u";
  ScopedEnv homeEnv{"HOME", home};
  ScopedEnv configEnv{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv serviceEnv{"CORVINA_SERVICE_ACCOUNT", std::nullopt};

  // Tests call SystemInfoInit more than once, so the globals are torn down after each test.
  void TearDown() override { qcSystemInfoFinal(); }
};

}  // namespace

TEST_F(SystemInfoTest, FolderAndFileNames) {
  SystemInfoInit(kEngine);
  const std::string prog = root.path() + "/opt/Corvina/v8";
  const std::string data = root.path() + "/var/opt/Corvina/v8";
  const std::string user = home + "/.config";
  struct Case {
    const char* name;
    const std::string& value;
    std::string expected;
  } cases[] = {
      {"ExeFolder", ExeFolder, BIN_DIR},
      {"ExeName", ExeName, "cvsearch"},
      {"AppName", AppName, "cvsearch"},
      {"UserFolder", UserFolder, user},
      {"BaseProgFolder", BaseProgFolder, prog},
      {"BaseDataFolder", BaseDataFolder, data},
      {"BaseUserFolder", BaseUserFolder, user + "/Corvina/v8"},
      {"DataFolder", DataFolder, data + "/Data"},
      {"IconFolder", IconFolder, data + "/Icons"},
      {"SoundFolder", SoundFolder, data + "/Sound"},
      {"TempFolder", TempFolder, data + "/Temp"},
      {"LogFolder", LogFolder, data + "/Log"},
      {"HelpFolder", HelpFolder, data + "/Help"},
      {"ConfigFolder", ConfigFolder, data + "/Config"},
      {"BackupFolder", BackupFolder, data + "/Backup"},
      {"ServerFolder", ServerFolder, data + "/Server"},
      {"ServerMasterFolder", ServerMasterFolder, data + "/Server/Master"},
      {"ServerEmailFolder", ServerEmailFolder, data + "/Server/Email"},
      {"ServerDBFolder", ServerDBFolder, data + "/Server/DB"},
      {"ServerWWWFolder", ServerWWWFolder, data + "/Server/WWW"},
      {"TempDBbakFolder", TempDBbakFolder, data + "/Temp/DBbak"},
      {"TempDBrestFolder", TempDBrestFolder, data + "/Temp/DBrest"},
      {"AppCfgFile", AppCfgFile, data + "/Config/cvsearch.cfg"},
      {"AppIniFile", AppIniFile, data + "/Config/cvsearch.ini"},
      {"AppLogFile", AppLogFile, data + "/Log/cvsearch.log"},
      {"ProductCfgFile", ProductCfgFile, data + "/Config/Corvina.cfg"},
      {"ProductIniFile", ProductIniFile, data + "/Config/Corvina.ini"},
      {"CommsIniFile", CommsIniFile, data + "/Config/Comms.ini"},
      {"DocumentsFolder", DocumentsFolder, home + "/Documents"},
      {"PicturesFolder", PicturesFolder, home + "/Documents/Pictures"},
      {"VideoFolder", VideoFolder, home + "/Documents/Video"},
      {"MusicFolder", MusicFolder, home + "/Documents/Music"},
  };
  // With nothing else set, program and data folders sit under the temporary root. Data subfolders
  // hang off BaseDataFolder, settings off HOME/.config, and document folders off HOME/Documents.
  for (const Case& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;

  // Only the user folder is made; the rest is left to the programs.
  EXPECT_TRUE(fs::is_directory(UserFolder));
  // Init makes only the user folder; no program or data folder appears under the root.
  EXPECT_FALSE(fs::exists(root.path() + "/var"));
  EXPECT_FALSE(fs::exists(root.path() + "/opt"));
  EXPECT_EQ(AppVersion->FileName(), kEngine);
  EXPECT_EQ(AppState->State(), 8);
}

// The product folders sit one separator below the machine's folders whatever
// the root looks like; a program without version information gets the
// default product "Unknown" and version 1.
TEST_F(SystemInfoTest, BaseFoldersUnderTheMachineRoot) {
  // An unset, empty or "/" root all give the system folders. A trailing separator is not doubled.
  // A program with no version information gets product Unknown and version v1.
  struct Case {
    std::optional<std::string> root;
    std::string program, prog, data;
  } cases[] = {
      {std::nullopt, kEngine, "/opt/Corvina/v8", "/var/opt/Corvina/v8"},
      {"", kEngine, "/opt/Corvina/v8", "/var/opt/Corvina/v8"},
      {"/", kEngine, "/opt/Corvina/v8", "/var/opt/Corvina/v8"},
      {root.path() + "/", kEngine, root.path() + "/opt/Corvina/v8",
       root.path() + "/var/opt/Corvina/v8"},
      {root.path(), "/nowhere/tool.exe", root.path() + "/opt/Unknown/v1",
       root.path() + "/var/opt/Unknown/v1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root.value_or("(unset)") + " " + c.program);
    ScopedEnv rootEnv("CORVINA_ROOT", c.root);
    SystemInfoInit(c.program);
    EXPECT_EQ(BaseProgFolder, c.prog);
    EXPECT_EQ(BaseDataFolder, c.data);
  }
  // After the loop the globals hold the last case's program, /nowhere/tool.exe; AppName drops the
  // extension.
  EXPECT_EQ(AppName, "tool");
  EXPECT_EQ(ExeName, "tool.exe");
  EXPECT_EQ(ExeFolder, "/nowhere");
}

TEST_F(SystemInfoTest, UserFolderFollowsXdgConfigHome) {
  const std::string config = root.path() + "/xdg/deeper";
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", config);
    SystemInfoInit(kEngine);
    EXPECT_EQ(UserFolder, config);
    // An absolute XDG_CONFIG_HOME becomes UserFolder and is created together with its missing
    // parents.
    EXPECT_TRUE(fs::is_directory(config));  // made with its parents
  }
  ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");  // not absolute: ignored
  SystemInfoInit(kEngine);
  // A relative value is ignored, and the folder falls back to HOME/.config.
  EXPECT_EQ(UserFolder, home + "/.config");
}

// A program started from a shell reads its own account; only the service
// layer's marker for the system account, given to a root process, reads as
// "SYSTEM" and puts the program in service mode.
TEST_F(SystemInfoTest, AccountNameAndModes) {
  // IsConsole is a global that decides console versus GUI mode; it is restored at the end.
  const bool savedConsole = IsConsole;
  IsConsole = true;
  SystemInfoInit(kEngine);
  auto me = platform::findUser(static_cast<std::uint32_t>(geteuid()));
  ASSERT_TRUE(me.has_value());
  EXPECT_EQ(UserName, me->name);
  EXPECT_EQ(AppState->AppMode(), amWinConsole);
  EXPECT_EQ(AppState->UserMode(), geteuid() == 0 ? umAdministrator : umUser);
  qcSystemInfoFinal();

  for (const char* marker : {"SYSTEM", "LocalSystem", "bob"}) {
    SCOPED_TRACE(marker);
    ScopedEnv service("CORVINA_SERVICE_ACCOUNT", marker);
    SystemInfoInit(kEngine);
    // Only a root process with exactly "SYSTEM" reads as the system account and runs in service
    // mode. "LocalSystem" and "bob" leave the real account and console mode.
    bool system = geteuid() == 0 && std::string(marker) == "SYSTEM";
    EXPECT_EQ(UserName, system ? "SYSTEM" : me->name);
    EXPECT_EQ(AppState->AppMode(), system ? amWinService : amWinConsole);
    qcSystemInfoFinal();
  }
  IsConsole = false;
  // Without a console and without the service marker, the mode is GUI.
  SystemInfoInit(kEngine);
  EXPECT_EQ(AppState->AppMode(), amWinGUI);
  IsConsole = savedConsole;
}

TEST(SystemInfo, CPUNameByArchitecture) {
  struct Case {
    const char* architecture;
    unsigned count;
    const char* name;
  } cases[] = {
      {"x86_64", 4, "x64 (AMD or Intel) - 4 CPUs"},
      {"i686", 4, "x86 - 4 CPUs"},
      {"i386", 1, "x86 - 1 CPUs"},
      {"aarch64", 8, "ARM - 8 CPUs"},
      {"armv7l", 2, "ARM - 2 CPUs"},
      {"ia64", 2, "Intel Itanium-based - 2 CPUs"},
      {"", 1, "unkonwn - 1 CPUs"},
      {"riscv64", 4, "Could NOT identify CPU - 4 CPUs"},
      {"i86", 4, "Could NOT identify CPU - 4 CPUs"},
  };
  // The expected names are the exact strings CPUNameOf returns. "i86" is not read as x86, so the
  // match is not a mere "86" suffix.
  for (const Case& c : cases) EXPECT_EQ(CPUNameOf(c.architecture, c.count), c.name);
}

TEST(SystemInfo, KernelReleaseNumbers) {
  struct Case {
    const char* release;
    unsigned major, minor, build;
  } cases[] = {
      {"6.1.0-18-amd64", 6, 1, 0},
      {"5.15.167.4-microsoft-standard-WSL2", 5, 15, 167},
      {"6.10rc1", 6, 10, 0},
      {"4.19", 4, 19, 0},
      {"", 0, 0, 0},
      {"linux", 0, 0, 0},
  };
  // Up to three leading numbers are read, each ending at the first non-digit. Missing fields are
  // 0, so "6.10rc1" gives 6, 10, 0 and text with no number gives 0, 0, 0.
  for (const Case& c : cases) {
    auto v = platform::parseKernelRelease(c.release);
    EXPECT_EQ(std::tie(v.major, v.minor, v.build), std::tie(c.major, c.minor, c.build))
        << c.release;
  }
}

TEST_F(SystemInfoTest, MachineValues) {
  SystemInfoInit(kEngine);
  EXPECT_FALSE(ComputerName.empty());
  // OSVersion always carries three dotted numbers, and the CPU count in CPUName matches
  // processorCount.
  EXPECT_TRUE(std::regex_match(OSVersion, std::regex(R"(\d+\.\d+\.\d+)"))) << OSVersion;
  EXPECT_TRUE(std::regex_match(
      CPUName, std::regex(".+ - " + std::to_string(platform::processorCount()) + " CPUs")));
#if defined(__x86_64__)
  EXPECT_EQ(CPUName.rfind("x64 (AMD or Intel) - ", 0), 0u);
#endif
  // Dotted IPv4 addresses joined with commas, loopback only when alone.
  const std::string ip = R"((\d{1,3}\.){3}\d{1,3})";
  // LocalIPs may be empty. A loopback address appears only when it is the single entry.
  EXPECT_TRUE(std::regex_match(LocalIPs, std::regex("(" + ip + "(," + ip + ")*)?"))) << LocalIPs;
  if (LocalIPs.find(',') != std::string::npos) {
    EXPECT_EQ(LocalIPs.find("127."), std::string::npos) << LocalIPs;
  }
  EXPECT_GT(StartTime, 0);
}
