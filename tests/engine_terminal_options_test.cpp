// cvsearch answers a terminal's "--help", "-h" and "--version" at once, for
// any user: nothing is made on the machine and no engine starts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "TempMachineRoot.h"
#include "TestProcess.h"
#include "cvsearch_main.h"
#include "qcSystemInfo.h"

namespace {

using namespace std::chrono_literals;

// The usage text as the program fills it in, one line each.
std::string ExpectedUsage() {
  std::string text;
  for (const std::string& line : UsageText()) text += line + "\n";
  return text;
}

TEST(EngineTerminalOptions, AnswerWithoutStartingAnything) {
  TempMachineRoot root;
  SystemInfoInit(BIN_DIR "/cvsearch");  // the program's own name and version
  const std::string usage = ExpectedUsage();
  const std::string version =
      "cvsearch " + AppVersion->BuildVersion() + "\n" + AppVersion->Copyright() + "\n";
  qcSystemInfoFinal();
  ASSERT_EQ(29u, UsageText().size());

  struct Case {
    std::vector<std::string> args;
    std::string output;
  };
  const Case cases[] = {
      {{"--help"}, usage},
      {{"-h"}, usage},
      {{"/STATUS", "--help"}, usage},  // answered wherever it stands
      {{"--version"}, version},
  };
  for (const Case& c : cases) {
    const std::string out = root.path() + "/out.txt";
    TestProcess process(BIN_DIR "/cvsearch", c.args, out);
    EXPECT_EQ(0, process.wait(20s)) << c.args.back();
    EXPECT_EQ(c.output, process.output()) << c.args.back();
    std::filesystem::remove(out);
    EXPECT_TRUE(std::filesystem::is_empty(root.path())) << c.args.back() << " made files";
  }
}

}  // namespace
