/*
 * Tests NamedBlock, a named shared block of fixed size kept under NamedBlock::folder() with a data
 * file, all inside a temporary machine root. Creators and openers share one block by name, and the
 * block and its file vanish when the last holder ends, whether it closes, exits or is killed. Bad
 * names are refused, each account gets its own blocks, and planted entries are ignored.
 * HolderProcess forks a child that creates and holds the block and drives it through two pipes, so
 * the death of another process can be observed. Once a block is gone, only the ".guard" entry
 * stays in the folder.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "NamedBlock.h"
#include "OSError.h"
#include "TempMachineRoot.h"

using platform::NamedBlock;
using platform::OSError;
namespace fs = std::filesystem;

namespace {

constexpr char kName[] = "QX8_CVFservice";
constexpr std::size_t kSize = 2060;

// A failed read counts as a test failure, and byteAt then returns 0.
char byteAt(const NamedBlock& block, std::size_t offset) {
  char byte = 0;
  EXPECT_TRUE(block.read(offset, &byte, 1));
  return byte;
}

std::set<std::string> blockFolderEntries() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(NamedBlock::folder()))
    names.insert(entry.path().filename().string());
  return names;
}

// 07777 keeps the permission bits together with setuid, setgid and sticky; if stat fails, st stays
// zeroed and the result is 0.
mode_t fileMode(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// A child process that creates the block, writes 'K' at offset 4 and holds it
// until told how to end: 'c' closes it and exits, 'x' exits without closing.
// SIGKILL is the third way.
class HolderProcess {
 public:
  // The ready pipe makes the constructor return only after the child has created the block and
  // written 'K'; the command pipe carries how the child is to end. Each side closes the pipe ends
  // it does not use, so the child's read sees end-of-file once the parent closes command_.
  explicit HolderProcess(const std::string& backingFile) {
    int ready[2], command[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(command), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(command[1]);
      // 'x' is the default, so end-of-file on the command pipe also ends the child without closing
      // the block.
      char how = 'x';
      {
        NamedBlock block = NamedBlock::create(kName, kSize, backingFile);
        block.write(4, "K", 1);
        (void)!::write(ready[1], "r", 1);
        (void)!::read(command[0], &how, 1);
        if (how == 'c') block.close();
      }
      ::_exit(0);  // no destructors: 'x' leaves the block as a crash would
    }
    ::close(ready[1]);
    ::close(command[0]);
    command_ = command[1];
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
  }

  // 'k' kills the child without sending a command; any other letter is sent. waitpid reaps the
  // child, so it is gone before the caller checks the cleanup.
  void end(char how) {
    if (how == 'k')
      ::kill(pid_, SIGKILL);
    else
      EXPECT_EQ(::write(command_, &how, 1), 1);
    ::close(command_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int command_ = -1;
};

class NamedBlockTest : public ::testing::Test {
 protected:
  TempMachineRoot root_;
};

}  // namespace

TEST_F(NamedBlockTest, CreatorsAndOpenersShareOneBlock) {
  // A 077 umask during create shows that the modes checked below do not come from the umask; it is
  // restored at once.
  mode_t oldMask = ::umask(077);
  NamedBlock first = NamedBlock::create(kName, kSize);
  ::umask(oldMask);
  ASSERT_TRUE(first.isOpen());
  EXPECT_FALSE(first.alreadyExisted());
  EXPECT_EQ(first.size(), kSize);
  {
    unsigned char bytes[kSize];
    ASSERT_TRUE(first.read(0, bytes, kSize));
    for (std::size_t i = 0; i < kSize; ++i) ASSERT_EQ(bytes[i], 0) << i;
    // Reads and writes that cross the end fail: offset 2059 plus 2 bytes reaches 2061, past the
    // 2060-byte block.
    EXPECT_FALSE(first.read(kSize - 1, bytes, 2));
    EXPECT_FALSE(first.write(kSize - 1, "ab", 2));
    ASSERT_TRUE(first.write(8, "Ready", 5));
  }
  // The account's alone, whatever the umask; others may read the data.
  EXPECT_EQ(fileMode(NamedBlock::folder()), 0755u);
  EXPECT_EQ(fileMode(NamedBlock::folder() + "/" + kName), 0600u);
  EXPECT_EQ(fileMode(NamedBlock::folder() + "/.guard"), 0600u);
  EXPECT_EQ(fileMode(first.dataFile()), 0644u);
  EXPECT_EQ(first.ownerId(), ::geteuid());
  EXPECT_EQ(first.groupId(), ::getegid());

  // Creating an existing name opens that block; the requested 16 bytes are ignored, and the size
  // stays 2060.
  NamedBlock second = NamedBlock::create(kName, 16);
  EXPECT_TRUE(second.alreadyExisted());
  EXPECT_EQ(second.size(), kSize);
  NamedBlock opened = NamedBlock::open(kName);
  ASSERT_TRUE(opened.isOpen());
  EXPECT_EQ(opened.error(), 0);
  char text[5];
  ASSERT_TRUE(opened.read(8, text, 5));
  EXPECT_EQ(std::memcmp(text, "Ready", 5), 0);
  EXPECT_EQ(byteAt(second, 8), 'R');

  // The block lives until its last holder lets go, whoever created it.
  first.close();
  second.close();
  EXPECT_TRUE(NamedBlock::open(kName).isOpen());
  opened.close();
  EXPECT_EQ(NamedBlock::open(kName).error(), platform::kErrorFileNotFound);
  EXPECT_EQ(blockFolderEntries(), std::set<std::string>{".guard"});
}

TEST_F(NamedBlockTest, BadNamesAndMissingBlocks) {
  struct Case {
    std::string name;
    int error;
  } cases[] = {
      {"Missing", platform::kErrorFileNotFound}, {"", platform::kErrorInvalidName},
      {"a/b", platform::kErrorInvalidName},      {"..", platform::kErrorInvalidName},
      {".guard", platform::kErrorInvalidName},   {"Local\\x", platform::kErrorInvalidName},
  };
  for (const Case& c : cases) {
    NamedBlock block = NamedBlock::open(c.name);
    EXPECT_FALSE(block.isOpen()) << c.name;
    EXPECT_EQ(block.error(), c.error) << c.name;
  }
  try {
    NamedBlock::create("a/b", kSize);
    FAIL() << "created a block with a slash in its name";
  } catch (const OSError& e) {
    EXPECT_EQ(e.code(), platform::kErrorInvalidName);
    EXPECT_EQ(std::string(e.what()).rfind("CreateFileMapping:  ", 0), 0u) << e.what();
  }
  // A zero size, or a data file in a folder that does not exist, throws instead of giving a closed
  // block.
  EXPECT_THROW(NamedBlock::create(kName, 0), OSError);
  EXPECT_THROW(NamedBlock::create(kName, kSize, root_.path() + "/no/such/folder/f"), OSError);
}

TEST_F(NamedBlockTest, BlockAndItsFileGoWithTheLastHolderHoweverItEnds) {
  struct Case {
    char how;
    const char* what;
  } cases[] = {{'c', "closes"}, {'x', "exits without closing"}, {'k', "is killed"}};
  for (const Case& c : cases) {
    // The same path is used in every case; the previous case's next block has been destroyed at
    // the end of its iteration, so the name is free again.
    const std::string file = root_.path() + "/status.pid";
    HolderProcess holder(file);
    {
      NamedBlock opened = NamedBlock::open(kName);
      ASSERT_TRUE(opened.isOpen()) << c.what;
      EXPECT_EQ(byteAt(opened, 4), 'K');
      // The opener sees the child's pid as the creator and the child's data file with its full
      // size.
      EXPECT_EQ(opened.creatorProcess(), static_cast<std::uint32_t>(holder.pid()));
      EXPECT_EQ(opened.dataFile(), file);
      EXPECT_EQ(fileMode(file), 0644u);
      EXPECT_EQ(fs::file_size(file), kSize);
    }
    EXPECT_TRUE(fs::exists(file)) << "an opener's close removed a live block's file";

    holder.end(c.how);
    // However the holder ended, the block and its file are gone and the name is free.
    EXPECT_EQ(NamedBlock::open(kName).error(), platform::kErrorFileNotFound) << c.what;
    EXPECT_FALSE(fs::exists(file)) << c.what;
    EXPECT_EQ(blockFolderEntries(), std::set<std::string>{".guard"}) << c.what;

    // The name is free again for a new engine.
    NamedBlock next = NamedBlock::create(kName, kSize);
    EXPECT_FALSE(next.alreadyExisted()) << c.what;
    EXPECT_EQ(byteAt(next, 4), 0) << c.what;
  }
}

TEST_F(NamedBlockTest, BackingFileIsMadeAnewAndOnlyOurOwnIsDeleted) {
  const std::string file = root_.path() + "/status.pid";
  // A stale 0600 file at the path is replaced by a zero-filled file of block size with mode 0644,
  // and it is deleted with the block.
  std::ofstream(file) << "left over from somewhere";
  ::chmod(file.c_str(), 0600);
  {
    NamedBlock block = NamedBlock::create(kName, kSize, file);
    EXPECT_EQ(fs::file_size(file), kSize);
    EXPECT_EQ(fileMode(file), 0644u);
    EXPECT_EQ(byteAt(block, 0), 0);
  }
  EXPECT_FALSE(fs::exists(file));

  // A crashed engine's file that someone has since replaced with another one
  // is not the block's any more: cleaning up the stale block keeps it.
  HolderProcess holder(file);
  holder.end('k');
  fs::rename(file, file + ".old");
  std::ofstream(file) << "somebody else's";
  EXPECT_EQ(NamedBlock::open(kName).error(), platform::kErrorFileNotFound);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(blockFolderEntries(), std::set<std::string>{".guard"});
}

// Another account has blocks of its own by the same name and cannot open,
// hold, change or clean up root's.
TEST_F(NamedBlockTest, EachAccountHasItsOwnBlocks) {
  // Root is needed to switch the child to another uid and gid.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  NamedBlock block = NamedBlock::create(kName, kSize);
  block.write(8, "R", 1);
  const std::string entry = NamedBlock::folder() + "/" + kName;
  const std::string guard = NamedBlock::folder() + "/.guard";
  pid_t child = ::fork();
  if (child == 0) {
    // The child switches to uid and gid 65534; exit codes 2 to 8 tell which check failed, and 0
    // means all passed.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    if (NamedBlock::open(kName).error() != platform::kErrorFileNotFound) ::_exit(3);
    for (const std::string& path : {entry, guard})
      if (::open(path.c_str(), O_RDONLY) >= 0 || errno != EACCES) ::_exit(4);
    // The other account can neither open root's data file for writing nor truncate it, but it may
    // read it.
    if (::open(block.dataFile().c_str(), O_RDWR) >= 0 ||
        ::truncate(block.dataFile().c_str(), 0) == 0)
      ::_exit(5);
    if (::open(block.dataFile().c_str(), O_RDONLY) < 0) ::_exit(6);  // reading is allowed
    // The same name gives that account a new block of its own, whose data file lies under
    // /users/65534/.
    NamedBlock own = NamedBlock::create(kName, 16);
    if (own.alreadyExisted() || own.dataFile().find("/users/65534/") == std::string::npos)
      ::_exit(7);
    if (!own.write(8, "U", 1) || fileMode(NamedBlock::folder()) != 0755u) ::_exit(8);
    ::_exit(0);
  }
  int status = -1;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(byteAt(block, 8), 'R');
  // The users folder is world-writable with the sticky bit set.
  EXPECT_EQ(fileMode(root_.path() + "/run/corvina/users"), 01777u);
}

// Left over from when the folder was open to all: a link, a FIFO or another
// account's file where an entry or the guard belongs is never used; the
// folder is narrowed.
TEST_F(NamedBlockTest, PlantedEntriesAreNeitherFollowedNorUsed) {
  const std::string folder = NamedBlock::folder();
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 01777);
  const std::string victim = root_.path() + "/victim";
  std::ofstream(victim) << "keep";
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;
    bool needsRoot;
  } cases[] = {
      {"link", [&](const std::string& at) { fs::create_symlink(victim, at); }, false},
      {"FIFO", [](const std::string& at) { ::mkfifo(at.c_str(), 0666); }, false},
      {"entry of another account naming the victim",
       [&](const std::string& at) {
         struct stat st {};
         ::stat(victim.c_str(), &st);
         std::ofstream(at) << victim << "\n" << st.st_dev << " " << st.st_ino << "\n";
         ::chown(at.c_str(), 65534, 65534);
       },
       true},
  };
  for (const Case& c : cases) {
    // The chown in the third case needs root, so that case is skipped otherwise.
    if (c.needsRoot && ::geteuid() != 0) continue;
    c.plant(folder + "/" + kName);
    // The guard left by the previous case is removed, so the planted one takes its place.
    fs::remove(folder + "/.guard");
    c.plant(folder + "/.guard");
    // A planted entry or guard must not be taken as an existing block; creating narrows the folder
    // to 0755, and closing leaves the victim and only a fresh .guard.
    NamedBlock block = NamedBlock::create(kName, kSize);
    EXPECT_FALSE(block.alreadyExisted()) << c.what;
    EXPECT_EQ(fileMode(folder), 0755u) << c.what;
    block.close();
    EXPECT_TRUE(fs::exists(victim)) << c.what;
    EXPECT_EQ(blockFolderEntries(), std::set<std::string>{".guard"}) << c.what;
  }
}
