/*
 * Checks the file helpers SetFileDT, FileDateTime, FileSize64 and FileVerText against real files
 * made under a temporary machine root. The fixture writes named files under that root and reads
 * raw modification times with stat, so each check compares what a helper reports with what the
 * file system holds. Expected dates are built with platform::encodeDateTime, so TDateTime values
 * and Unix times come from the same conversion. Sample executables are read from the pe folder of
 * the test data directory.
 */
#include "qcSystemTools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "TempMachineRoot.h"

namespace {

namespace fs = std::filesystem;

// The trailing slash lets case names be appended directly, and it makes the bare folder one of the
// FileVerText cases.
const std::string kPe = std::string(TEST_DATA_DIR) + "/pe/";

// Milliseconds default to zero, so whole-second expectations stay short.
TDateTime at(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  return platform::encodeDateTime({y, mo, d, h, mi, s, ms});
}

class SystemTools : public ::testing::Test {
 protected:
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete before its path is returned.
  std::string file(const std::string& name, const std::string& content = "data") {
    const std::string path = machine_.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Gives -1 when stat fails, so a missing file never matches a real time.
  static time_t mtimeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
  }

  // gtest constructs a new fixture for each test, so every test gets its own root.
  TempMachineRoot machine_;
};

TEST_F(SystemTools, SetFileDTKeepsTheEvenSecondBelowAndFileDateTimeReadsIt) {
  const std::string path = file("a.txt");
  const struct {
    TDateTime given;
    TDateTime expected;
  } cases[] = {
      {at(2021, 6, 15, 10, 20, 31, 700), at(2021, 6, 15, 10, 20, 30)},
      {at(2021, 12, 1, 23, 59, 59, 999), at(2021, 12, 1, 23, 59, 58)},
      {at(1999, 1, 2, 3, 4, 6), at(1999, 1, 2, 3, 4, 6)},
  };
  for (const auto& c : cases) {
    // The date goes into the failure message so the failing case can be identified.
    ASSERT_TRUE(SetFileDT(path, c.given))
        << platform::formatDateTime("yyyy-mm-dd hh:nn:ss", c.given);
    EXPECT_EQ(mtimeOf(path), platform::toUnixTime(c.expected));
    EXPECT_DOUBLE_EQ(FileDateTime(path), c.expected);
  }
}

// Every refused call must return false and leave the modification time as it was: a missing path,
// a folder, a read-only file, a zero date and a date in 2108.
TEST_F(SystemTools, SetFileDTRefusesWhatItCannotOrShouldNotChange) {
  const std::string readOnly = file("ro.txt");
  ::chmod(readOnly.c_str(), 0444);
  const std::string plain = file("plain.txt");
  const time_t before = mtimeOf(plain);
  const TDateTime when = at(2020, 1, 1, 12, 0, 0);
  EXPECT_FALSE(SetFileDT(machine_.path() + "/missing.txt", when));
  EXPECT_FALSE(SetFileDT(machine_.path(), when));  // a folder
  const time_t roBefore = mtimeOf(readOnly);
  EXPECT_FALSE(SetFileDT(readOnly, when));
  EXPECT_EQ(mtimeOf(readOnly), roBefore);
  EXPECT_FALSE(SetFileDT(plain, 0));  // a missing date, 1899
  EXPECT_FALSE(SetFileDT(plain, at(2108, 1, 1, 0, 0, 0)));
  EXPECT_EQ(mtimeOf(plain), before);
}

// Sizes are returned in full for the first entry matching a name or a wildcard pattern, letter
// case ignored; folders, misses and an empty name give 0.
TEST_F(SystemTools, FileSize64GivesFullSizesOfTheFirstMatch) {
  const std::string big = machine_.path() + "/big.bin";
  {
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // 5,000,000,000 is above the 32-bit maximum of 4,294,967,295, so a size cut to 32 bits would
    // fail the check.
    ASSERT_EQ(::ftruncate(fd, int64_t{5} * 1000 * 1000 * 1000), 0);  // sparse
    ::close(fd);
  }
  // The brackets check that they are matched as literal characters and not as a set.
  file("a[1].txt", "12345");
  fs::create_directory(machine_.path() + "/Sub");
  const std::string root = machine_.path() + "/";
  const struct {
    std::string name;
    int64_t size;
  } cases[] = {
      {"big.bin", int64_t{5000000000}},
      {"*.BIN", int64_t{5000000000}},
      {"BIG.bin", int64_t{5000000000}},  // names ignore letter case as patterns do
      {"A[1].TXT", 5},
      {"a[1].txt", 5},  // brackets are plain characters
      {"a?1?.txt", 5},
      {"Sub", 0},
      {"S*", 0},
      {"missing.txt", 0},
      {"*.none", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(FileSize64(root + c.name), c.size) << c.name;
  // A pattern inside a folder that does not exist also gives 0.
  EXPECT_EQ(FileSize64(machine_.path() + "/no/such/*"), 0);
  // The name as written wins over another spelling of it.
  file("Big.bin", "123");
  // With both spellings present, the exact one picks Big.bin (3 bytes) while big.bin still reaches
  // the 5,000,000,000-byte file.
  EXPECT_EQ(FileSize64(root + "Big.bin"), 3);
  EXPECT_EQ(FileSize64(root + "big.bin"), int64_t{5000000000});
}

TEST_F(SystemTools, FileVerTextIsTheBuildVersionOrEmpty) {
  const std::string pipe = machine_.path() + "/pipe";
  // Opening a FIFO for reading blocks until a writer appears, so a plain open of this path would
  // hang the test.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  const struct {
    std::string path;
    const char* text;
  } cases[] = {
      {kPe + "v8_8_10_856.exe", "8.8j [856]"},
      {kPe + "no_version.exe", ""},
      {kPe + "no_translation.exe", ""},  // damaged: no error reaches the caller
      {kPe + "missing.exe", ""},
      {kPe, ""},
      {pipe, ""},  // refused, not waited on
  };
  for (const auto& c : cases) EXPECT_EQ(FileVerText(c.path), c.text) << c.path;
}

// A new file's time must lie within five seconds of now, on an even second and with zero
// milliseconds.
TEST_F(SystemTools, FileDateTimeIsZeroForMissingFilesAndFolders) {
  EXPECT_EQ(FileDateTime(machine_.path() + "/missing.txt"), 0);
  EXPECT_EQ(FileDateTime(machine_.path()), 0);
  const std::string path = file("now.txt");
  const TDateTime dt = FileDateTime(path);
  // TDateTime counts days, so 5.0 / 86400 is five seconds.
  EXPECT_NEAR(dt, platform::nowLocal(), 5.0 / 86400);
  // The even second matches the rounding seen in the first test.
  EXPECT_EQ(platform::decodeDateTime(dt).second % 2, 0);
  EXPECT_EQ(platform::decodeDateTime(dt).millisecond, 0);
}

}  // namespace
