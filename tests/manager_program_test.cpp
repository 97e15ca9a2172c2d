// The manager program as a whole: who it refuses, and how, when no window
// can be shown.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "ReachableProgram.h"
#include "TempMachineRoot.h"

namespace {

struct Outcome {
  int exitCode = -1;
  std::string errorText;
};

// Runs the manager program without a display, as the user `uid` (when not
// the current one), and collects its exit code and its standard error.
Outcome RunManager(uid_t uid, const std::string& program = BIN_DIR "/cvsearchmgr") {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeFds[1], 2);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
    if (uid != ::geteuid() && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(100);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(101);
  }
  ::close(pipeFds[1]);
  Outcome outcome;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    outcome.errorText.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

}  // namespace

TEST(ManagerProgram, RefusesAUserWithoutAdministratorRights) {
  TempMachineRoot root;
  const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();  // root tries as "nobody"
  const ReachableProgram manager(BIN_DIR "/cvsearchmgr");
  const Outcome outcome = RunManager(user, manager.path());
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.errorText,
            "Running in \"User\" mode\nYou must use \"Run as Administrator\"\nCannot continue\n");
}

TEST(ManagerProgram, AdministratorWithoutDisplayIsToldSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "administrator rights are root's";
  TempMachineRoot root;
  const Outcome outcome = RunManager(0);
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_NE(outcome.errorText.find("No display"), std::string::npos) << outcome.errorText;
  EXPECT_NE(outcome.errorText.find("xvfb-run"), std::string::npos) << outcome.errorText;
}
