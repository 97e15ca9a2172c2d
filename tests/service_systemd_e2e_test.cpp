// The engine's service where systemd is the service manager, for real: each
// test boots a throwaway systemd as PID 1 of private namespaces
// (tests/systemd-sandbox.sh, in a folder of the build tree that is purged
// afterwards) and runs the engine, systemctl and the manager's helpers
// (service_probe) inside it. Inside, the machine root is the real one, so the
// programs drive that systemd; nothing of the host's own is touched.
//
// Booting needs root and the namespaces; where the sandbox cannot boot, every
// test is skipped with the reason.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Accounts.h"
#include "SystemdServices.h"
#include "TempDir.h"
#include "TestTime.h"

namespace {

const std::string kEngine = std::string(BIN_DIR) + "/cvsearch";
const std::string kProbe = std::string(BIN_DIR) + "/service_probe";
constexpr char kUnit[] = "QX8_CVFservice.service";

std::string Quote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct Result {
  int code = -1;
  std::string output;
};

// Runs a command line through the shell; standard error joins the output.
Result RunCommand(const std::vector<std::string>& aArgs) {
  std::string line;
  for (const std::string& arg : aArgs) line += Quote(arg) + " ";
  line += "2>&1 </dev/null";
  Result result;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    result.output.append(buffer.data(), n);
  int status = ::pclose(pipe);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string Trimmed(std::string aText) {
  while (!aText.empty() && (aText.back() == '\n' || aText.back() == ' ')) aText.pop_back();
  return aText;
}

bool WaitFor(const std::function<bool()>& aCheck,
             std::chrono::seconds aTimeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + test_time::Scaled(aTimeout);
  while (!aCheck()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// A throwaway systemd in a folder of the build tree; purged when it goes.
class Sandbox {
 public:
  Sandbox() {
    std::string pattern = std::string(SANDBOX_PARENT) + "/sdsandbox-XXXXXX";
    if (::mkdtemp(pattern.data())) dir_ = pattern;
  }
  ~Sandbox() {
    if (dir_.empty()) return;
    Script("purge");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // Boots it, the host's top-level folders in `hide` (blank-separated) left
  // out; an empty string, or why it could not boot.
  std::string Boot(const std::string& aHide = "") {
    hide_ = aHide;
    if (::geteuid() != 0) return "booting a throwaway systemd needs root";
    if (dir_.empty()) return "no folder for the sandbox in " SANDBOX_PARENT;
    if (::access("/lib/systemd/systemd", X_OK) != 0) return "systemd is not installed";
    Result started =
        RunCommand({"env", "SDSANDBOX_HIDE=" + hide_, "bash", SANDBOX_SCRIPT, "start", dir_});
    if (started.code != 0) return "the sandbox did not boot: " + started.output;
    return {};
  }

  // Stops and starts the same sandbox: a reboot of its machine.
  std::string Reboot() {
    Script("stop");
    return Boot(hide_);
  }

  Result Exec(const std::vector<std::string>& aArgs) const {
    std::vector<std::string> line{"bash", SANDBOX_SCRIPT, "exec", dir_};
    line.insert(line.end(), aArgs.begin(), aArgs.end());
    return RunCommand(line);
  }
  std::string Out(const std::vector<std::string>& aArgs) const {
    return Trimmed(Exec(aArgs).output);
  }

 private:
  Result Script(const std::string& aCommand) const {
    return RunCommand({"bash", SANDBOX_SCRIPT, aCommand, dir_});
  }
  std::string dir_;
  std::string hide_;
};

// A folder of the build tree, which the sandbox sees; removed when it goes.
class BuildTreeFolder {
 public:
  BuildTreeFolder() {
    std::string pattern = std::string(SANDBOX_PARENT) + "/package-XXXXXX";
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~BuildTreeFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  BuildTreeFolder(const BuildTreeFolder&) = delete;
  BuildTreeFolder& operator=(const BuildTreeFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class SystemdServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string reason = sandbox_.Boot();
    if (!reason.empty()) GTEST_SKIP() << reason;
  }

  std::string Property(const std::string& aName) const {
    return sandbox_.Out({"systemctl", "show", "-p", aName, "--value", kUnit});
  }
  std::string ProbeStatus() const { return sandbox_.Out({kProbe, "status", "QX8_CVFservice"}); }
  Result Engine(std::vector<std::string> aSwitches) const {
    aSwitches.insert(aSwitches.begin(), kEngine);
    aSwitches.push_back("/Q");
    return sandbox_.Exec(aSwitches);
  }
  bool WaitForStatusText(const std::string& aText) const {
    return WaitFor([&] { return Property("StatusText") == aText; });
  }

  Sandbox sandbox_;
};

TEST_F(SystemdServiceTest, InstallEnablesTheUnitThatStartsAtBootAndUninstallRemovesIt) {
  // The block file's name holds what systemd would split or expand.
  Result installed = Engine({"/INSTALL", "/F:/var/opt/Corvina/cv block%1$x.map"});
  ASSERT_EQ(installed.code, 0) << installed.output;
  EXPECT_EQ(sandbox_.Out({"systemctl", "is-enabled", kUnit}), "enabled");
  EXPECT_EQ(sandbox_.Out({"systemctl", "is-enabled", "cvsearch.service"}), "alias");
  const std::string unit = sandbox_.Out({"cat", std::string("/etc/systemd/system/") + kUnit});
  EXPECT_NE(unit.find("\nUser=root\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nProtectSystem=strict\n"), std::string::npos) << unit;
  EXPECT_EQ(ProbeStatus(), "1 Stopped");
  EXPECT_EQ(sandbox_.Out({kProbe, "config", "qx8_cvfservice"}),
            "LocalSystem|2|" + kEngine +
                " /SILENT /I:/var/opt/Corvina/v8/Config/cvsearch.ini \"/F:/var/opt/Corvina/cv "
                "block%1$x.map\"");
  // A second install finds the service there.
  EXPECT_EQ(Engine({"/INSTALL"}).code, 1);

  ASSERT_EQ(sandbox_.Reboot(), "");
  ASSERT_TRUE(WaitFor([&] { return Property("ActiveState") == "active"; }))
      << sandbox_.Out({"systemctl", "status", kUnit});
  EXPECT_EQ(ProbeStatus(), "4 Running");
  EXPECT_TRUE(WaitFor([&] {
    return sandbox_.Out({"cat", "/var/opt/Corvina/v8/Log/cvsearch.log"})
               .find("Running in SERVICE mode") != std::string::npos;
  }));
  // The block file is the one named, "%" and "$" as they were.
  EXPECT_EQ(sandbox_.Exec({"test", "-f", "/var/opt/Corvina/cv block%1$x.map"}).code, 0);
  // A second engine meets the service's one.
  Result second = Engine({});
  EXPECT_EQ(second.code, 1);
  EXPECT_NE(second.output.find("Cannot start, instance already running"), std::string::npos)
      << second.output;

  // Removed while it runs: stopped first, then gone with its alias.
  ASSERT_EQ(sandbox_.Out({kProbe, "stop", "QX8_CVFservice"}), "1");
  Result removed = Engine({"/UNINSTALL"});
  ASSERT_EQ(removed.code, 0) << removed.output;
  EXPECT_EQ(Property("LoadState"), "not-found");
  EXPECT_NE(sandbox_.Exec({"test", "-e", std::string("/etc/systemd/system/") + kUnit}).code, 0);
  EXPECT_NE(sandbox_.Exec({"test", "-L", "/etc/systemd/system/cvsearch.service"}).code, 0);
  EXPECT_EQ(ProbeStatus(), "0 Not Installed");
  EXPECT_EQ(Engine({"/UNINSTALL"}).code, 1);
}

TEST_F(SystemdServiceTest, ManagerHelpersStartStopRestartAndQueryTheUnit) {
  ASSERT_EQ(Engine({"/INSTALL"}).code, 0);
  EXPECT_EQ(ProbeStatus(), "1 Stopped");

  EXPECT_EQ(sandbox_.Out({kProbe, "start", "QX8_CVFservice"}), "1");
  EXPECT_EQ(Property("ActiveState"), "active");
  EXPECT_EQ(ProbeStatus(), "4 Running");
  const std::string firstPid = Property("MainPID");

  // Starting a running service restarts it.
  EXPECT_EQ(sandbox_.Out({kProbe, "start", "QX8_CVFservice"}), "1");
  EXPECT_EQ(ProbeStatus(), "4 Running");
  EXPECT_NE(Property("MainPID"), firstPid);

  // A stop through systemd ends the engine cleanly, as its stop control.
  EXPECT_EQ(sandbox_.Out({kProbe, "stop", "QX8_CVFservice"}), "1");
  EXPECT_EQ(Property("ActiveState"), "inactive");
  EXPECT_EQ(Property("ExecMainStatus"), "0");
  EXPECT_EQ(ProbeStatus(), "1 Stopped");
  EXPECT_EQ(sandbox_.Out({kProbe, "stop", "QX8_CVFservice"}), "0");
  EXPECT_EQ(sandbox_.Out({kProbe, "control", "QX8_CVFservice", "2"}), "error 1062");
  EXPECT_EQ(sandbox_.Out({kProbe, "start", "NoSuchService"}), "0");
  EXPECT_EQ(sandbox_.Out({kProbe, "status", "NoSuchService"}), "0 Not Installed");
}

TEST_F(SystemdServiceTest, PauseAndContinueShowInSystemctlStatus) {
  ASSERT_EQ(Engine({"/INSTALL"}).code, 0);
  ASSERT_EQ(sandbox_.Out({kProbe, "start", "QX8_CVFservice"}), "1");
  EXPECT_TRUE(WaitFor([&] { return !Property("StatusText").empty(); }));

  // The engine's switches, through its status block.
  ASSERT_EQ(Engine({"/PAUSE"}).code, 0);
  EXPECT_TRUE(WaitForStatusText("Paused"));
  EXPECT_TRUE(WaitFor([&] { return ProbeStatus() == "7 Paused"; })) << ProbeStatus();
  const std::string status = sandbox_.Out({"systemctl", "status", kUnit});
  EXPECT_NE(status.find("Status: \"Paused\""), std::string::npos) << status;
  ASSERT_EQ(Engine({"/CONTINUE"}).code, 0);
  EXPECT_TRUE(WaitFor([&] { return ProbeStatus() == "4 Running"; })) << ProbeStatus();
  EXPECT_NE(Property("StatusText"), "Paused");

  // The service manager's controls, through the dispatcher's control channel.
  const std::string pausing = sandbox_.Out({kProbe, "control", "QX8_CVFservice", "2"});
  EXPECT_TRUE(pausing == "6" || pausing == "7") << pausing;
  EXPECT_TRUE(WaitForStatusText("Paused"));
  EXPECT_TRUE(WaitFor([&] { return ProbeStatus() == "7 Paused"; })) << ProbeStatus();
  EXPECT_EQ(sandbox_.Out({kProbe, "control", "QX8_CVFservice", "4"}), "7");  // interrogate
  const std::string resuming = sandbox_.Out({kProbe, "control", "QX8_CVFservice", "3"});
  EXPECT_TRUE(resuming == "5" || resuming == "4") << resuming;
  EXPECT_TRUE(WaitFor([&] { return ProbeStatus() == "4 Running"; })) << ProbeStatus();
  EXPECT_EQ(Property("ActiveState"), "active");
}

// An engine that gives up because no library server answers fails; between
// systemd's restarts the service reads stopped with the engine's exit code,
// and a start asked for then starts it at once.
TEST_F(SystemdServiceTest, AFailedEngineReadsStoppedWithItsExitCode) {
  ASSERT_EQ(Engine({"/INSTALL"}).code, 0);
  ASSERT_EQ(sandbox_
                .Exec({"sh", "-c",
                       "printf '[QXsvr]\\nSVRip=127.0.0.1\\nXMLport=1\\nTestGap=1\\n"
                       "TestRetries=1\\n' >/var/opt/Corvina/v8/Config/QX8comms.ini"})
                .code,
            0);
  ASSERT_EQ(sandbox_.Exec({"systemctl", "start", kUnit}).code, 0);
  EXPECT_TRUE(WaitFor([&] { return ProbeStatus() == "1 Stopped"; }, std::chrono::seconds(60)))
      << sandbox_.Out({"systemctl", "status", kUnit});
  EXPECT_EQ(Property("ExecMainStatus"), "1");
  EXPECT_EQ(sandbox_.Out({kProbe, "exit", "QX8_CVFservice"}), "1066 1");
  EXPECT_EQ(sandbox_.Out({kProbe, "start", "QX8_CVFservice"}), "1");
  EXPECT_EQ(sandbox_.Out({kProbe, "stop", "QX8_CVFservice"}), "1");
  EXPECT_EQ(sandbox_.Out({kProbe, "exit", "QX8_CVFservice"}), "0 0");
  EXPECT_EQ(Engine({"/UNINSTALL"}).code, 0);
}

TEST_F(SystemdServiceTest, ServiceRunsUnderAnAccountOfItsOwn) {
  // The account, and its data folder made over to it after the install (which
  // made the folder tree as root), as an administrator would prepare them.
  ASSERT_EQ(sandbox_.Exec({"useradd", "--system", "--user-group", "cvservice"}).code, 0);
  Result installed = Engine({"/INSTALL", "/U:cvservice"});
  ASSERT_EQ(installed.code, 0) << installed.output;
  ASSERT_EQ(sandbox_.Exec({"chown", "-R", "cvservice:cvservice", "/var/opt/Corvina/v8"}).code, 0);
  const std::string unit = sandbox_.Out({"cat", std::string("/etc/systemd/system/") + kUnit});
  EXPECT_NE(unit.find("\nUser=cvservice\nGroup=cvservice\n"), std::string::npos) << unit;
  EXPECT_EQ(unit.find("CORVINA_SERVICE_ACCOUNT"), std::string::npos) << unit;
  EXPECT_EQ(sandbox_.Out({kProbe, "config", "QX8_CVFservice"}).substr(0, 12), "cvservice|2|");

  ASSERT_EQ(sandbox_.Out({kProbe, "start", "QX8_CVFservice"}), "1")
      << sandbox_.Out({"systemctl", "status", kUnit});
  EXPECT_EQ(sandbox_.Out({"ps", "-o", "user=", "-p", Property("MainPID")}), "cvservice");
  // Not the system account, so it starts as a console program would and
  // then finds itself the service's account.
  EXPECT_TRUE(WaitFor([&] {
    return sandbox_.Out({"cat", "/var/opt/Corvina/v8/Log/cvsearch.log"})
               .find("Running as SERVICE") != std::string::npos;
  }));
  const std::string pausing = sandbox_.Out({kProbe, "control", "QX8_CVFservice", "2"});
  EXPECT_TRUE(pausing == "6" || pausing == "7") << pausing;
  EXPECT_TRUE(WaitForStatusText("Paused"));
  EXPECT_EQ(sandbox_.Out({kProbe, "stop", "QX8_CVFservice"}), "1");
  EXPECT_EQ(Engine({"/UNINSTALL"}).code, 0);
  EXPECT_EQ(Property("LoadState"), "not-found");
}

// The Debian package, installed into a sandbox whose /opt is its own: it adds
// the service enabled, an upgrade restarts the running engine, and removing
// the package removes the service.
class SystemdPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/dpkg-deb", X_OK) != 0) GTEST_SKIP() << "dpkg-deb is missing";
    const std::string reason = sandbox_.Boot("opt");
    if (!reason.empty()) GTEST_SKIP() << reason;
    ASSERT_FALSE(folder_.path().empty());
    Result packed = RunCommand(
        {"sh", "-c", "cd \"$0\" && cpack -G DEB -B \"$1\"", SANDBOX_PARENT, folder_.path()});
    ASSERT_EQ(packed.code, 0) << packed.output;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
      if (entry.path().extension() == ".deb") deb_ = entry.path().string();
    ASSERT_FALSE(deb_.empty());
  }

  std::string Property(const std::string& aName, const std::string& aUnit = kUnit) const {
    return sandbox_.Out({"systemctl", "show", "-p", aName, "--value", aUnit});
  }

  Sandbox sandbox_;
  BuildTreeFolder folder_;
  std::string deb_;
};

TEST_F(SystemdPackage, InstallsUpgradesAndRemovesTheService) {
  Result installed = sandbox_.Exec({"dpkg", "-i", deb_});
  ASSERT_EQ(installed.code, 0) << installed.output;
  EXPECT_EQ(sandbox_.Out({"systemctl", "is-enabled", kUnit}), "enabled");
  EXPECT_EQ(sandbox_.Out({"systemctl", "is-enabled", "cvsearch.service"}), "alias");
  EXPECT_EQ(Property("ActiveState"), "inactive");  // set up first, then started
  EXPECT_NE(Property("ExecStart").find("/opt/Corvina/v8/bin/cvsearch"), std::string::npos);

  ASSERT_EQ(sandbox_.Exec({"systemctl", "start", "cvsearch.service"}).code, 0);
  const std::string before = Property("MainPID");
  Result upgraded = sandbox_.Exec({"dpkg", "-i", deb_});
  ASSERT_EQ(upgraded.code, 0) << upgraded.output;
  EXPECT_TRUE(WaitFor(
      [&] { return Property("ActiveState") == "active" && Property("MainPID") != before; }));
  EXPECT_EQ(sandbox_.Out({"systemctl", "is-enabled", kUnit}), "enabled");

  Result removed = sandbox_.Exec({"dpkg", "-r", "corvina-cvsearch"});
  ASSERT_EQ(removed.code, 0) << removed.output;
  EXPECT_EQ(Property("LoadState"), "not-found");
  EXPECT_NE(sandbox_.Exec({"test", "-e", std::string("/etc/systemd/system/") + kUnit}).code, 0);
  EXPECT_NE(sandbox_.Exec({"test", "-L", "/etc/systemd/system/cvsearch.service"}).code, 0);
}

// An earlier package shipped a unit of its own, cvsearch.service, which an
// administrator enabled and started: the upgrade stops it, drops its
// enablement and runs the service in its place.
TEST_F(SystemdPackage, TakesOverFromAnEarlierPackagesUnit) {
  ASSERT_EQ(sandbox_
                .Exec({"sh", "-c",
                       "printf '[Service]\\nExecStart=/bin/sleep infinity\\n"
                       "[Install]\\nWantedBy=multi-user.target\\n'"
                       " >/run/systemd/system/cvsearch.service"
                       " && systemctl daemon-reload && systemctl enable --now cvsearch.service"})
                .code,
            0);
  const std::string oldPid = Property("MainPID", "cvsearch.service");
  // The upgrade has taken the old unit's file away, as dpkg does.
  ASSERT_EQ(sandbox_.Exec({"rm", "/run/systemd/system/cvsearch.service"}).code, 0);

  Result installed = sandbox_.Exec({"dpkg", "-i", deb_});
  ASSERT_EQ(installed.code, 0) << installed.output;
  EXPECT_EQ(sandbox_.Exec({"kill", "-0", oldPid}).code, 1);
  EXPECT_EQ(sandbox_.Out({"systemctl", "is-enabled", kUnit}), "enabled");
  EXPECT_EQ(sandbox_.Out({"systemctl", "is-enabled", "cvsearch.service"}), "alias");
  EXPECT_EQ(sandbox_
                .Exec({"test", "-L",
                       "/etc/systemd/system/multi-user.target.wants/"
                       "cvsearch.service"})
                .code,
            1);
  EXPECT_TRUE(WaitFor([&] { return Property("ActiveState") == "active"; }));
}

// The unit text passes systemd's own check (offline, no sandbox needed), for
// root and for an account of its own, with values systemd would otherwise
// expand or split.
TEST(SystemdUnitText, PassesSystemdAnalyzeVerify) {
  if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "systemd-analyze is missing";
  for (const char* account : {"root", "daemon"}) {
    SCOPED_TRACE(account);
    std::optional<platform::UserAccount> user = platform::findUser(std::string(account));
    ASSERT_TRUE(user);
    platform::ServiceConfig config;
    config.displayName = "Click%View";
    config.alias = "cvsearch";
    TempDir dir;
    const std::string path = dir.file("QX8_CVFservice.service");
    std::ofstream(path) << platform::systemd::unitText(
        "QX8_CVFservice", config, *user, {kEngine, "/SILENT", "/I:/a b/%h$HOME\"x\\y.ini"});
    Result verified = RunCommand({"systemd-analyze", "verify", path});
    EXPECT_EQ(verified.code, 0);
    EXPECT_EQ(verified.output, "");
  }
}

}  // namespace
