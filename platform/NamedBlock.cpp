#include "NamedBlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <sstream>
#include <utility>

#include "MachineRoot.h"
#include "OSError.h"

namespace platform {

namespace {

constexpr char kCreateCall[] = "CreateFileMapping";
constexpr std::size_t kMaxNameLength = 200;

bool validName(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameLength || name.front() == '.') return false;
  for (unsigned char c : name)
    if (c < 32 || c == '/' || c == '\\') return false;
  return true;
}

int lockRetrying(int fd, int operation) {
  int result;
  do result = ::flock(fd, operation);
  while (result != 0 && errno == EINTR);
  return result;
}

// Holds the folder's guard lock exclusively for its lifetime.
class FolderGuard {
 public:
  FolderGuard(const std::string& folder, const char* call) {
    fd_.reset(
        ::open((folder + "/.guard").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd_) throw OSError::fromErrno(call, errno);
    ::fchmod(fd_.get(), 0644);  // past the umask; fails harmlessly for non-owners
    if (lockRetrying(fd_.get(), LOCK_EX) != 0) throw OSError::fromErrno(call, errno);
  }

 private:
  UniqueFd fd_;
};

// What an entry file records about its block's data file.
struct EntryRecord {
  std::string dataPath;
  dev_t dev = 0;
  ino_t ino = 0;
};

bool readEntry(int fd, EntryRecord& record) {
  std::string text;
  char buffer[512];
  ssize_t n;
  off_t offset = 0;
  while ((n = ::pread(fd, buffer, sizeof buffer, offset)) > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
  std::istringstream in(text);
  unsigned long long dev = 0, ino = 0;
  if (!std::getline(in, record.dataPath) || !(in >> dev >> ino) || record.dataPath.empty())
    return false;
  record.dev = static_cast<dev_t>(dev);
  record.ino = static_cast<ino_t>(ino);
  return true;
}

bool writeEntry(int fd, const EntryRecord& record) {
  std::string text =
      record.dataPath + "\n" + std::to_string(record.dev) + " " + std::to_string(record.ino) + "\n";
  return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// A data file belongs to an entry when it is the very file the entry was
// written for and has the entry's owner; anything else is left alone.
bool belongsTo(const struct stat& data, const EntryRecord& record, const struct stat& entry) {
  return data.st_dev == record.dev && data.st_ino == record.ino && data.st_uid == entry.st_uid;
}

// Removes an entry that nobody holds, with its data file. The guard is held.
bool removeBlockFiles(const std::string& entryPath, int entryFd) {
  EntryRecord record;
  struct stat entry, data;
  if (::fstat(entryFd, &entry) == 0 && readEntry(entryFd, record) &&
      ::stat(record.dataPath.c_str(), &data) == 0 && belongsTo(data, record, entry))
    ::unlink(record.dataPath.c_str());
  return ::unlink(entryPath.c_str()) == 0 || errno == ENOENT;
}

std::string absolutePath(const std::string& path) {
  if (path.front() == '/') return path;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) throw OSError::fromErrno("CreateFile", errno);
  return std::string(cwd) + "/" + path;
}

// Deletes the files of a block whose creation failed half-way.
class CreationRollback {
 public:
  void add(std::string path) { paths_[count_++] = std::move(path); }
  void commit() { count_ = 0; }
  ~CreationRollback() {
    for (int i = 0; i < count_; ++i) ::unlink(paths_[i].c_str());
  }

 private:
  std::string paths_[2];
  int count_ = 0;
};

}  // namespace

NamedBlock::View::View(View&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

NamedBlock::View& NamedBlock::View::operator=(View&& other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

NamedBlock::View::~View() {
  if (data_) ::munmap(data_, size_);
}

std::string NamedBlock::folder() { return rootedPath("/run/corvina/blocks"); }

NamedBlock NamedBlock::create(const std::string& name, std::size_t size,
                              const std::string& backingFile) {
  if (!validName(name)) throw OSError(kCreateCall, kErrorInvalidName);
  if (size == 0) throw OSError(kCreateCall, kErrorInvalidParameter);
  const std::string dir = folder();
  makeFolders(dir, 01777, kCreateCall);
  FolderGuard guard(dir, kCreateCall);

  const std::string entryPath = dir + "/" + name;
  NamedBlock block = attach(entryPath);
  if (block.isOpen()) {
    block.alreadyExisted_ = true;
    return block;
  }
  if (block.error_ != kErrorFileNotFound) throw OSError(kCreateCall, block.error_);

  const char* dataCall = backingFile.empty() ? kCreateCall : "CreateFile";
  const std::string dataPath =
      backingFile.empty() ? entryPath + ".data" : absolutePath(backingFile);
  CreationRollback rollback;
  if (::unlink(dataPath.c_str()) != 0 && errno != ENOENT) throw OSError::fromErrno(dataCall, errno);
  UniqueFd data(::open(dataPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!data) throw OSError::fromErrno(dataCall, errno);
  rollback.add(dataPath);
  struct stat dataStat;
  if (::fchmod(data.get(), 0666) != 0 || ::ftruncate(data.get(), static_cast<off_t>(size)) != 0 ||
      ::fstat(data.get(), &dataStat) != 0)
    throw OSError::fromErrno(kCreateCall, errno);

  UniqueFd entry(
      ::open(entryPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!entry) throw OSError::fromErrno(kCreateCall, errno);
  rollback.add(entryPath);
  if (::fchmod(entry.get(), 0644) != 0 || lockRetrying(entry.get(), LOCK_SH) != 0 ||
      !writeEntry(entry.get(), {dataPath, dataStat.st_dev, dataStat.st_ino}))
    throw OSError::fromErrno(kCreateCall, errno);
  rollback.commit();

  block.name_ = name;
  block.entryPath_ = entryPath;
  block.dataPath_ = dataPath;
  block.entry_ = std::move(entry);
  block.data_ = std::move(data);
  block.size_ = size;
  block.error_ = 0;
  return block;
}

NamedBlock NamedBlock::open(const std::string& name) {
  NamedBlock block;
  if (!validName(name)) {
    block.error_ = kErrorInvalidName;
    return block;
  }
  const std::string dir = folder();
  try {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) {
      block.error_ = errno == ENOENT ? kErrorFileNotFound : codeFromErrno(errno);
      return block;
    }
    FolderGuard guard(dir, "OpenFileMapping");
    block = attach(dir + "/" + name);
  } catch (const OSError& e) {
    block.error_ = e.code();
  }
  return block;
}

NamedBlock NamedBlock::attach(const std::string& entryPath) {
  NamedBlock none;
  int& error = none.error_;
  UniqueFd entry(::open(entryPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!entry) {
    error = errno == ELOOP ? kErrorAccessDenied : codeFromErrno(errno);
    return none;
  }
  if (lockRetrying(entry.get(), LOCK_EX | LOCK_NB) == 0) {
    // Nobody holds it: its holders died without closing.
    error = removeBlockFiles(entryPath, entry.get()) ? kErrorFileNotFound : kErrorAccessDenied;
    return none;
  }
  EntryRecord record;
  struct stat entryStat, dataStat;
  if (errno != EWOULDBLOCK || lockRetrying(entry.get(), LOCK_SH) != 0 ||
      ::fstat(entry.get(), &entryStat) != 0) {
    error = codeFromErrno(errno);
    return none;
  }
  if (!readEntry(entry.get(), record)) {
    error = kErrorFileNotFound;
    return none;
  }
  UniqueFd data(::open(record.dataPath.c_str(), O_RDWR | O_CLOEXEC));
  if (!data || ::fstat(data.get(), &dataStat) != 0) {
    error = codeFromErrno(errno);
    return none;
  }
  if (!belongsTo(dataStat, record, entryStat)) {
    error = kErrorAccessDenied;
    return none;
  }
  NamedBlock block;
  block.name_ = entryPath.substr(entryPath.rfind('/') + 1);
  block.entryPath_ = entryPath;
  block.dataPath_ = record.dataPath;
  block.entry_ = std::move(entry);
  block.data_ = std::move(data);
  block.size_ = static_cast<std::size_t>(dataStat.st_size);
  return block;
}

NamedBlock& NamedBlock::operator=(NamedBlock&& other) noexcept {
  if (this != &other) {
    close();
    name_ = std::move(other.name_);
    entryPath_ = std::move(other.entryPath_);
    dataPath_ = std::move(other.dataPath_);
    entry_ = std::move(other.entry_);
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    alreadyExisted_ = std::exchange(other.alreadyExisted_, false);
    error_ = std::exchange(other.error_, 0);
  }
  return *this;
}

NamedBlock::~NamedBlock() { close(); }

void NamedBlock::close() {
  if (!entry_) return;
  struct stat mine;
  bool known = ::fstat(entry_.get(), &mine) == 0;
  try {
    FolderGuard guard(entryPath_.substr(0, entryPath_.rfind('/')), "CloseHandle");
    data_.reset();
    entry_.reset();  // our shared lock goes with it, unless a forked child shares it
    UniqueFd probe(::open(entryPath_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat now;
    if (known && probe && ::fstat(probe.get(), &now) == 0 && now.st_dev == mine.st_dev &&
        now.st_ino == mine.st_ino && lockRetrying(probe.get(), LOCK_EX | LOCK_NB) == 0)
      removeBlockFiles(entryPath_, probe.get());
  } catch (const OSError&) {
    // Without the guard the files stay; the next create or open removes them.
  }
  data_.reset();
  entry_.reset();
}

NamedBlock::View NamedBlock::map(Access access) const {
  if (!data_) throw OSError("MapViewOfFile", kErrorInvalidHandle);
  int protection = access == Access::write ? PROT_READ | PROT_WRITE : PROT_READ;
  void* address = ::mmap(nullptr, size_, protection, MAP_SHARED, data_.get(), 0);
  if (address == MAP_FAILED) throw OSError::fromErrno("MapViewOfFile", errno);
  return View(static_cast<unsigned char*>(address), size_);
}

struct stat NamedBlock::dataStat(const char* call) const {
  struct stat st;
  if (!data_) throw OSError(call, kErrorInvalidHandle);
  if (::fstat(data_.get(), &st) != 0) throw OSError::fromErrno(call, errno);
  return st;
}

std::uint32_t NamedBlock::ownerId() const { return dataStat("GetSecurityInfo").st_uid; }

std::uint32_t NamedBlock::groupId() const { return dataStat("GetSecurityInfo").st_gid; }

}  // namespace platform
