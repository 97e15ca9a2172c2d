/*
 * Tests OutputFile, which writes into an existing file at given offsets and truncates on request.
 * Through holds() it tells whether a path still names its open file at a given size. The test also
 * checks the errors raised after close and when the folder is missing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "OSError.h"
#include "OutputFile.h"
#include "TempMachineRoot.h"

namespace fs = std::filesystem;

TEST(OutputFile, WritesAtOffsetsAndKnowsWhenOthersChangedIt) {
  TempMachineRoot machine;
  const std::string path = machine.path() + "/f.txt";
  std::ofstream(path) << "old content that is longer";

  auto file = platform::OutputFile::open(path);  // never truncates on its own
  file.writeAt(0, "new");
  file.truncate(3);
  file.writeAt(3, "er");
  EXPECT_TRUE(file.holds(path, 5));
  EXPECT_FALSE(file.holds(path, 4));
  std::stringstream content;
  content << std::ifstream(path).rdbuf();
  EXPECT_EQ(content.str(), "newer");

  fs::rename(path, path + ".moved");
  // After the rename the path no longer names the open file, so holds is false even at the right
  // size.
  EXPECT_FALSE(file.holds(path, 5));
  file.close();
  EXPECT_THROW(file.writeAt(0, "x"), platform::OSError);

  const std::string missing = machine.path() + "/missing/f.txt";
  try {
    platform::OutputFile::open(missing);
    ADD_FAILURE() << "opened a file in a missing folder";
  } catch (const platform::OSError& e) {
    EXPECT_EQ(e.code(), platform::kErrorFileNotFound);
    EXPECT_EQ(std::string(e.what()).rfind("open " + missing + ":  ", 0), 0u) << e.what();
  }
}
