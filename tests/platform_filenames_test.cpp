/*
 * Tests the file-name helpers and the file replacement calls. peerFileName reduces a name from a
 * peer to its last plain part, and the local helpers split and join paths at the slash.
 * replaceFileContent and FileReplacement write new content under a temporary name and rename it
 * over the target. The tests check the content, the permission bits, symbolic links, piecewise
 * writing with commit, and the failure path; EntryCount shows that no temporary file stays behind.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "FileNames.h"
#include "OSError.h"
#include "ReplaceFile.h"
#include "TempMachineRoot.h"
#include "TestFiles.h"

using namespace std::string_literals;

namespace {

// Counts every entry in a folder, hidden ones included, so a test can tell whether a leftover
// temporary file sits beside the target.
int EntryCount(const std::string& folder) {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

}  // namespace

TEST(FileNames, PeerNamesKeepOnlyAPlainLastPart) {
  const struct {
    std::string name;
    std::string expected;
  } cases[] = {
      {"a.txt", "a.txt"},
      {"../../etc/x", "x"},
      {"/abs/x", "x"},
      {"a\\..\\b", "b"},
      {"C:\\Corvina\\WWW\\img\\p1.jpg", "p1.jpg"},
      {"..", ""},
      {".", ""},
      {"", ""},
      {"sub/", ""},
      {"a\\..", ""},
      {"bad\nname", ""},
      {"nul\0name"s, ""},
      {"del\x7F", ""},
      {".hidden", ".hidden"},
      {"name with blanks.txt", "name with blanks.txt"},
  };
  for (const auto& c : cases) {
    // Both slash kinds act as separators. A name that ends at a separator, is a dot entry, or
    // holds a control character gives an empty string.
    EXPECT_EQ(platform::peerFileName(c.name), c.expected) << "name: " << c.name;
  }
}

TEST(FileNames, LocalPathsSplitAndJoinAtSlash) {
  EXPECT_EQ(platform::extractFileName("/srv/files/a.txt"), "a.txt");
  EXPECT_EQ(platform::extractFileName("a.txt"), "a.txt");
  EXPECT_EQ(platform::extractFilePath("/srv/files/a.txt"), "/srv/files");
  EXPECT_EQ(platform::extractFilePath("/a.txt"), "/");
  EXPECT_EQ(platform::extractFilePath("a.txt"), "");
  EXPECT_EQ(platform::joinPath("/srv", "a"), "/srv/a");
  EXPECT_EQ(platform::joinPath("/srv/", "a"), "/srv/a");
  EXPECT_EQ(platform::joinPath("", "a"), "a");
}

TEST(ReplaceFile, WritesNewAndReplacesWholeKeepingPermissions) {
  TempMachineRoot root;
  const std::string path = root.path() + "/data.bin";
  const std::string binary = "\0\x01\xFFtail"s;
  // With the mask cleared, the 0644 checked below shows that the mode comes from
  // replaceFileContent itself and not from the process mask.
  const mode_t oldMask = ::umask(0);  // a new file is no wider than 0644 even so
  platform::replaceFileContent(path, binary);
  ::umask(oldMask);
  EXPECT_EQ(ReadFile(path), binary);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // The existing file's 0640 mode survives the replacement, so the new file takes the old mode
  // rather than the default.
  platform::replaceFileContent(path, "second");
  EXPECT_EQ(ReadFile(path), "second");
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(EntryCount(root.path()), 1) << "no temporary file is left behind";
}

TEST(ReplaceFile, ReplacesALinkWithoutWritingThroughIt) {
  TempMachineRoot root;
  const std::string target = root.path() + "/target";
  const std::string link = root.path() + "/link";
  platform::replaceFileContent(target, "keep");
  std::filesystem::create_symlink(target, link);
  // The link itself becomes a regular file while its target keeps its content, since renaming over
  // a path replaces the link instead of following it.
  platform::replaceFileContent(link, "new");
  EXPECT_EQ(ReadFile(target), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadFile(link), "new");
}

// Written piece by piece, the new content shows only once committed; a
// replacement given up leaves the old file and nothing else.
TEST(ReplaceFile, PiecewiseReplacementShowsOnlyWhenCommitted) {
  TempMachineRoot root;
  const std::string path = root.path() + "/download";
  platform::replaceFileContent(path, "old");
  {
    // Leaving the scope without commit discards the written piece together with its temporary
    // file.
    platform::FileReplacement given_up(path);
    given_up.write("half");
  }
  EXPECT_EQ(ReadFile(path), "old");
  EXPECT_EQ(EntryCount(root.path()), 1);
  platform::FileReplacement whole(path);
  whole.write("first ");
  whole.write("second");
  EXPECT_EQ(whole.size(), 12u);
  EXPECT_EQ(ReadFile(path), "old");
  whole.commit();
  EXPECT_EQ(ReadFile(path), "first second");
  EXPECT_EQ(EntryCount(root.path()), 1);
}

TEST(ReplaceFile, FailureThrowsAndKeepsTheOldFile) {
  TempMachineRoot root;
  EXPECT_THROW(platform::replaceFileContent(root.path() + "/missing/x", "data"), platform::OSError);
  // A folder of that name cannot be replaced by a file.
  const std::string folder = root.path() + "/sub";
  std::filesystem::create_directory(folder);
  platform::replaceFileContent(folder + "/inside", "old");
  try {
    platform::replaceFileContent(folder, "data");
    FAIL() << "replacing a folder must fail";
  } catch (const platform::OSError& e) {
    EXPECT_EQ(e.call(), "rename " + folder);
  }
  EXPECT_EQ(ReadFile(folder + "/inside"), "old");
  EXPECT_EQ(EntryCount(root.path()), 1) << "the temporary file is removed";
}
