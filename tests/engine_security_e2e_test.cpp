// A root engine on a machine with another account (uid 65534), end to end:
// every way that account might stop, pause, kill, fake, crash or stall the
// engine or the service layer fails, and the engine keeps serving. The other
// account is played with setpriv; /KILL with made-up process ids runs only in
// a process namespace of its own, so that a fault cannot harm the machine.
// Runs as root only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "EngineMachine.h"
#include "NamedBlock.h"
#include "ReachableProgram.h"
#include "StatusBlock.h"
#include "TempDir.h"

namespace {

using engine_e2e::EngineMachine;
using engine_e2e::RunResult;
using namespace std::chrono_literals;

constexpr uid_t kOther = 65534;
constexpr char kInNamespace[] = "CORVINA_TEST_IN_PID_NAMESPACE";

std::string Hex(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "$%X", static_cast<unsigned>(pid));
  return text;
}

std::string Replaced(std::string text, const std::string& key, const std::string& value) {
  for (std::size_t at; (at = text.find(key)) != std::string::npos;)
    text.replace(at, key.size(), value);
  return text;
}

bool Alive(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

// A child that only waits to be killed.
pid_t StartBystander() {
  pid_t pid = ::fork();
  if (pid == 0) {
    for (;;) ::pause();
  }
  return pid;
}

void EndBystander(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Writes bytes into a file at an offset, as root.
void Poke(const std::string& file, std::size_t offset, const std::string& bytes) {
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string LittleEndian(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

class EngineSecurity : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "playing another account needs root";
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing";
    ::chown(own_.path().c_str(), kOther, kOther);
    ::chmod(own_.path().c_str(), 0755);
    m_.WriteStandardAddin();
    m_.StartServer();
  }

  // A shell script run as the other account, in the background; {cvsearch},
  // {own} (a folder of the account's), {blocks}, {services} and {runtime}
  // stand for their paths.
  std::unique_ptr<TestProcess> AsOther(std::string script) {
    script = Replaced(script, "{cvsearch}", cvsearch_.path());
    script = Replaced(script, "{own}", own_.path().string());
    script = Replaced(script, "{blocks}", m_.path("run/corvina/blocks"));
    script = Replaced(script, "{services}", m_.path("var/lib/corvina/services"));
    script = Replaced(script, "{runtime}", m_.path("run/corvina/services"));
    return std::make_unique<TestProcess>(
        "/usr/bin/setpriv",
        std::vector<std::string>{"--reuid", "65534", "--regid", "65534", "--clear-groups",
                                 "/bin/sh", "-c",
                                 "export HOME=" + own_.path().string() + "; " + script},
        own_.file("attack" + std::to_string(++attacks_) + ".out"));
  }

  // Runs a script as the other account to its end.
  RunResult AsOtherToEnd(const std::string& script) {
    auto process = AsOther(script);
    RunResult result;
    result.exitCode = process->wait(20s);
    result.output = process->output();
    return result;
  }

  std::string BlockData() const { return m_.path("run/corvina/blocks/QX8_CVFservice.data"); }

  // Root's engine answers its controls and searches, and nothing of the
  // service layer stalls.
  void ExpectServing(TestProcess& engine, const std::string& what) {
    EXPECT_TRUE(engine.running()) << what << "\n" << engine.output();
    RunResult status = m_.Run({"/STATUS", "/Q"}, 10s);
    EXPECT_EQ(0, status.exitCode) << what << "\n" << status.output;
    EXPECT_NE(std::string::npos, status.output.find("ProcessId: " + Hex(engine.pid())))
        << what << "\n"
        << status.output;
    EXPECT_NE(std::string::npos, status.output.find("Ready")) << what << "\n" << status.output;
    EXPECT_EQ(std::string::npos, status.output.find("PAUSED")) << what;
    EXPECT_EQ(1, m_.Run({"/Q"}, 10s).exitCode) << what << ": a second engine started or hung";
    EXPECT_TRUE(m_.Run({"/UNINSTALL", "/Q"}, 10s).exitCode) << what << ": /UNINSTALL hung";
    EXPECT_NE(std::string::npos, m_.Search("F=title&Q=jazz&M=0&B=1").body.find("Jazz")) << what;
  }

  EngineMachine m_;
  ReachableProgram cvsearch_{BIN_DIR "/cvsearch"};
  TempDir own_;
  int attacks_ = 0;
};

TEST_F(EngineSecurity, TheOtherAccountCannotReachRootsEngine) {
  auto engine = m_.StartEngine();
  ASSERT_TRUE(m_.WaitForStatus("Ready")) << engine->output();
  const std::string victim = m_.path("victim");
  EngineMachine::WriteFile(victim, "keep");

  struct Attack {
    const char* what;
    std::string script;
  } attacks[] = {
      {"/STOP", "{cvsearch} /STOP /Q /O:{own}/stop.txt"},
      {"/PAUSE", "{cvsearch} /PAUSE /Q /O:{own}/pause.txt"},
      {"/RESET", "{cvsearch} /RESET /Q /O:{own}/reset.txt"},
      {"/KILL", "{cvsearch} /KILL /Q /O:{own}/kill.txt"},
      {"a process id and a status written into the block",
       "printf '\\377\\377\\377\\377' | dd of=" + BlockData() +
           " bs=1 seek=4 conv=notrunc; printf 'D\\0e\\0a\\0d\\0\\0\\0' | dd of=" + BlockData() +
           " bs=1 seek=8 conv=notrunc"},
      {"the block's file cut short", "truncate -s 0 " + BlockData()},
      {"the blocks folder's guard held", "exec flock -x {blocks}/.guard sleep 5"},
      {"the block's entry held", "exec flock -s {blocks}/QX8_CVFservice sleep 5"},
      {"a link planted in the blocks folder",
       "ln -s " + victim + " {blocks}/QX8_CVFservice.data.new; ln -s / {blocks}/Other"},
      {"the service database's lock held", "exec flock -s {services}/.lock sleep 5"},
      {"a FIFO planted as a service's process lock",
       "mkdir -p {runtime}/qx8_cvfservice && mkfifo {runtime}/qx8_cvfservice/process.lock"},
      {"an engine of its own", "exec {cvsearch} /O:{own}/engine.txt"},
  };
  for (const Attack& attack : attacks) {
    auto attacker = AsOther(attack.script);
    attacker->wait(1s);                  // the holders go on holding
    std::this_thread::sleep_for(300ms);  // several passes of the engine's loop
    ExpectServing(*engine, attack.what);
    EXPECT_EQ("keep", EngineMachine::ReadFile(victim)) << attack.what;
  }

  EXPECT_EQ(0, m_.Run({"/STOP"}).exitCode);
  EXPECT_EQ(0, engine->wait(10s));
}

// The other account's engine, started first, holds only its own block: root's
// engine starts beside it, and each account's switches reach its own engine.
TEST_F(EngineSecurity, EachAccountRunsAndControlsItsOwnEngine) {
  // The machine's folders, made by root's first run, and where the other
  // accounts' blocks go, as root's first engine makes it.
  EXPECT_EQ(1, m_.Run({"/STATUS", "/Q"}).exitCode);
  std::filesystem::create_directories(m_.path("run/corvina/users"));
  ::chmod(m_.path("run/corvina/users").c_str(), 01777);
  auto others = AsOther("exec {cvsearch} /O:{own}/engine.txt");
  const std::string othersBlock = m_.path("run/corvina/users/65534/QX8_CVFservice");
  for (int i = 0; i < 200 && !std::filesystem::exists(othersBlock); ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(std::filesystem::exists(othersBlock)) << others->output();

  auto engine = m_.StartEngine();
  ASSERT_TRUE(m_.WaitForStatus("Ready")) << engine->output();
  ExpectServing(*engine, "beside the other account's engine");
  RunResult othersStatus = AsOtherToEnd("{cvsearch} /STATUS /Q /O:{own}/status.txt");
  EXPECT_EQ(0, othersStatus.exitCode) << othersStatus.output;
  EXPECT_NE(std::string::npos, othersStatus.output.find("ProcessId: " + Hex(others->pid())))
      << othersStatus.output;

  RunResult othersStop = AsOtherToEnd("{cvsearch} /STOP /Q /O:{own}/stop.txt");
  EXPECT_EQ(0, othersStop.exitCode) << othersStop.output;
  EXPECT_TRUE(others->wait(10s)) << others->output();
  ExpectServing(*engine, "after the other account stopped its own engine");
  EXPECT_EQ(0, m_.Run({"/STOP"}).exitCode);
  EXPECT_EQ(0, engine->wait(10s));
}

// /KILL kills only the process that created and holds the block, whatever
// process id the block holds. Run in a process namespace of its own: had a made-up id
// reached kill(), only that namespace's processes would have gone.
TEST_F(EngineSecurity, KillActsOnlyOnTheBlocksHolder) {
  if (!std::getenv(kInNamespace)) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    ::setenv(kInNamespace, "1", 1);
    TestProcess inner("/usr/bin/unshare",
                      {"--pid", "--fork", "--mount-proc", self,
                       "--gtest_filter=EngineSecurity.KillActsOnlyOnTheBlocksHolder"},
                      own_.file("namespace.out"));
    ::unsetenv(kInNamespace);
    EXPECT_EQ(0, inner.wait(120s)) << inner.output();
    return;
  }
  // A holder of root's block that, unlike an engine, leaves the process id
  // in it as written; and a process that holds nothing.
  const pid_t holder = ::fork();
  if (holder == 0) {
    platform::NamedBlock block = platform::NamedBlock::create(kStatusBlockName, kStatusBlockSize);
    for (;;) ::pause();
  }
  const pid_t bystander = StartBystander();
  for (int i = 0; i < 200 && !std::filesystem::exists(BlockData()); ++i)
    std::this_thread::sleep_for(20ms);
  struct Case {
    const char* what;
    std::uint32_t processId;
  } cases[] = {
      {"no process", 0},
      {"the namespace's first process", 1},
      {"a process that does not hold the block", static_cast<std::uint32_t>(bystander)},
      {"-1, every process", 0xFFFFFFFFu},
      {"-2, a process group", 0xFFFFFFFEu},
      {"the smallest negative id", 0x80000000u},
  };
  for (const Case& c : cases) {
    Poke(BlockData(), 4, LittleEndian(c.processId));
    RunResult kill = m_.Run({"/KILL", "/Q"}, 10s);
    EXPECT_EQ(1, kill.exitCode) << c.what << "\n" << kill.output;
    EXPECT_NE(std::string::npos, kill.output.find("nothing killed")) << c.what << kill.output;
    EXPECT_TRUE(Alive(holder)) << c.what;
    EXPECT_TRUE(Alive(bystander)) << c.what;
  }
  Poke(BlockData(), 4, LittleEndian(static_cast<std::uint32_t>(holder)));
  EXPECT_EQ(0, m_.Run({"/KILL", "/Q"}, 10s).exitCode);
  int status = 0;
  EXPECT_EQ(holder, ::waitpid(holder, &status, 0));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_TRUE(Alive(bystander));
  EndBystander(bystander);
}

// Nothing done to the block's file faults the engine, and a block that is
// not whole is reported by the switches, never trusted.
TEST_F(EngineSecurity, ABlockCutShortFaultsNothing) {
  auto engine = m_.StartEngine();
  ASSERT_TRUE(m_.WaitForStatus("Ready")) << engine->output();
  for (std::uintmax_t size : {0, 6, 100}) {
    std::filesystem::resize_file(BlockData(), size);
    std::this_thread::sleep_for(300ms);
    ExpectServing(*engine, "cut to " + std::to_string(size) + " bytes");
  }
  EXPECT_EQ(0, m_.Run({"/STOP"}).exitCode);
  EXPECT_EQ(0, engine->wait(10s));

  // A block of the wrong size, held by this test.
  platform::NamedBlock small = platform::NamedBlock::create(kStatusBlockName, 16);
  for (const char* control : {"/STATUS", "/KILL", "/RESET"}) {
    RunResult result = m_.Run({control, "/Q"});
    EXPECT_EQ(1, result.exitCode) << control << "\n" << result.output;
    EXPECT_NE(std::string::npos, result.output.find("Status block malformed")) << control << "\n"
                                                                               << result.output;
  }
}

// A stop asked for once the block exists, before the engine's loop has
// started, still ends the engine. Between the two the engine looks up its
// service account, which waits while the service database's guard is held.
TEST_F(EngineSecurity, StopAskedBeforeTheLoopStartsIsKept) {
  const std::string database = m_.path("var/lib/corvina/services");
  std::filesystem::create_directories(database);
  const int guard = ::open((database + "/.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(0, ::flock(guard, LOCK_EX));
  auto engine = m_.StartEngine();
  const bool blockMade = m_.WaitForStatus("ProcessId: " + Hex(engine->pid()));
  RunResult stop = m_.Run({"/STOP", "/Q"});
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(engine->running()) << "the engine did not wait for the guard";
  ::close(guard);
  ASSERT_TRUE(blockMade) << engine->output();
  EXPECT_EQ(0, stop.exitCode) << stop.output;
  EXPECT_EQ(0, engine->wait(20s)) << engine->output();
  EXPECT_EQ(std::string::npos, engine->output().find("Checking for server")) << engine->output();
}

// The data file of a block in a folder the other account may write to: that
// account swaps the folder for a link to one of root's, where a root file of
// the same name lives. Root's clean-up, on a stop or after a crash, removes
// nothing through the link.
TEST_F(EngineSecurity, CleanUpFollowsNoSwappedFolder) {
  const std::string rootsFolder = m_.path("roots");
  std::filesystem::create_directories(rootsFolder);
  const std::string rootsFile = rootsFolder + "/status.pid";
  struct Ending {
    const char* what;
    bool crash;
  } endings[] = {{"stopped by SIGTERM", false}, {"killed, then a /STATUS", true}};
  for (const Ending& ending : endings) {
    EngineMachine::WriteFile(rootsFile, "keep");
    const std::string shared = own_.file("shared");
    std::filesystem::create_directories(shared);
    ::chown(shared.c_str(), kOther, kOther);
    auto engine = m_.StartEngine({"/F:" + shared + "/status.pid"});
    ASSERT_TRUE(m_.WaitForStatus("Ready")) << engine->output();
    RunResult swap =
        AsOtherToEnd("mv {own}/shared {own}/moved && ln -s " + rootsFolder + " {own}/shared");
    ASSERT_EQ(0, swap.exitCode) << swap.output;
    if (ending.crash) {
      engine->signal(SIGKILL);
      engine->wait(10s);
      EXPECT_EQ(1, m_.Run({"/STATUS", "/Q"}).exitCode) << ending.what;
    } else {
      engine->signal(SIGTERM);
      EXPECT_EQ(0, engine->wait(10s)) << ending.what;
    }
    EXPECT_EQ("keep", EngineMachine::ReadFile(rootsFile)) << ending.what;
    EXPECT_FALSE(std::filesystem::exists(m_.path("run/corvina/blocks/QX8_CVFservice")))
        << ending.what;
    std::filesystem::remove(own_.file("shared"));
    std::filesystem::remove_all(own_.file("moved"));
  }
}

}  // namespace
