#include "NamedBlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <sstream>
#include <utility>

#include "MachineRoot.h"
#include "OSError.h"
#include "TrustedFiles.h"

namespace platform {

namespace {

constexpr char kCreateCall[] = "CreateFileMapping";
constexpr char kOpenCall[] = "OpenFileMapping";
constexpr char kGuardName[] = ".guard";
constexpr std::size_t kMaxNameLength = 200;
constexpr std::size_t kEntryLimit = 2 * PATH_MAX;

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

std::string usersFolder() { return rootedPath("/run/corvina/users"); }

// Checks that an account's own block folder is its alone. A folder of ours
// that others may write to (as older versions made it) is narrowed first.
UniqueFd ownFolder(UniqueFd folder, const char* call) {
  if (!folder) throw OSError::fromErrno(call, errno == ELOOP || errno == ENOTDIR ? EACCES : errno);
  struct stat st;
  if (::fstat(folder.get(), &st) != 0) throw OSError::fromErrno(call, errno);
  if (st.st_uid != ::geteuid()) throw OSError(call, kErrorAccessDenied);
  if ((st.st_mode & 07777) != 0755) ::fchmod(folder.get(), 0755);
  if (!trustedFolder(folder.get())) throw OSError(call, kErrorAccessDenied);
  return folder;
}

// This account's block folder, made as needed when `create`. Throws
// OSError(call): 2 when it is missing and not to be made, 5 when it is not
// the account's alone.
UniqueFd openBlockFolder(bool create, const char* call) {
  const uid_t uid = ::geteuid();
  if (uid == 0) {
    if (create) {
      makeFolders(NamedBlock::folder(), 0755, call);
      makeFolders(usersFolder(), 01777, call);  // where the other accounts make theirs
    }
    return ownFolder(openFolder(NamedBlock::folder()), call);
  }
  if (create && ::access(usersFolder().c_str(), F_OK) != 0) {
    // Only where this account may make it (a machine root of its own);
    // elsewhere root's first engine makes it.
    try {
      makeFolders(usersFolder(), 01777, call);
    } catch (const OSError&) {
      // Reported by the open below.
    }
  }
  UniqueFd users = openFolder(usersFolder());
  struct stat st;
  if (!users || ::fstat(users.get(), &st) != 0)
    throw OSError::fromErrno(call, errno == ELOOP ? EACCES : errno);
  // Root's or ours, and sticky where others may write: nobody else can move
  // our folder away.
  if ((st.st_uid != 0 && st.st_uid != uid) ||
      ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)))
    throw OSError(call, kErrorAccessDenied);
  const std::string own = std::to_string(uid);
  if (create && ::mkdirat(users.get(), own.c_str(), 0700) != 0 && errno != EEXIST)
    throw OSError::fromErrno(call, errno);
  return ownFolder(openFolderAt(users.get(), own), call);
}

// Holds the folder's guard lock exclusively for its lifetime.
class FolderGuard {
 public:
  FolderGuard(int folder, const char* call)
      : fd_(openRegularAt(folder, kGuardName, O_RDONLY | O_CREAT, 0600, ::geteuid())) {
    // Another account's guard, or a link, left from when the folder was open
    // to all: ours replaces it.
    if (!fd_ && (errno == EACCES || errno == ELOOP) && ::unlinkat(folder, kGuardName, 0) == 0)
      fd_ = openRegularAt(folder, kGuardName, O_RDONLY | O_CREAT | O_EXCL, 0600, ::geteuid());
    if (!fd_ || ::fchmod(fd_.get(), 0600) != 0 || lockRetrying(fd_.get(), LOCK_EX) != 0)
      throw OSError::fromErrno(call, errno);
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
  std::optional<std::string> text = readSmallFile(fd, kEntryLimit);
  if (!text) return false;
  std::istringstream in(*text);
  unsigned long long dev = 0, ino = 0;
  if (!std::getline(in, record.dataPath) || !(in >> dev >> ino) || record.dataPath.empty() ||
      record.dataPath.front() != '/')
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
bool belongsTo(const struct stat& data, const EntryRecord& record, uid_t owner) {
  return S_ISREG(data.st_mode) && data.st_dev == record.dev && data.st_ino == record.ino &&
         data.st_uid == owner;
}

// The folder of a path and the name in it.
std::pair<UniqueFd, std::string> splitPath(const std::string& path) {
  std::size_t slash = path.rfind('/');
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  return {UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
          path.substr(slash + 1)};
}

// Removes the data file an entry names when it is still the block's. The
// check and the removal both act in the folder's descriptor, so swapping a
// folder of the path for a link between them leads nowhere.
void removeDataFile(const EntryRecord& record, uid_t owner) {
  auto [folder, name] = splitPath(record.dataPath);
  struct stat data;
  if (folder && ::fstatat(folder.get(), name.c_str(), &data, AT_SYMLINK_NOFOLLOW) == 0 &&
      belongsTo(data, record, owner))
    ::unlinkat(folder.get(), name.c_str(), 0);
}

// Removes an entry that nobody holds, with its data file. The guard is held.
bool removeBlockFiles(int folder, const std::string& name, int entryFd) {
  EntryRecord record;
  struct stat entry;
  if (::fstat(entryFd, &entry) == 0 && readEntry(entryFd, record))
    removeDataFile(record, entry.st_uid);
  return ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
}

std::string absolutePath(const std::string& path) {
  if (path.front() == '/') return path;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) throw OSError::fromErrno("CreateFile", errno);
  return std::string(cwd) + "/" + path;
}

// A name in a folder, deleted when the block's creation fails half-way.
class CreationRollback {
 public:
  void add(int folder, std::string name) {
    folders_[count_] = folder;
    names_[count_++] = std::move(name);
  }
  void commit() { count_ = 0; }
  ~CreationRollback() {
    for (int i = 0; i < count_; ++i) ::unlinkat(folders_[i], names_[i].c_str(), 0);
  }

 private:
  int folders_[2] = {-1, -1};
  std::string names_[2];
  int count_ = 0;
};

// Makes a block's data file anew in the folder: whatever had the name goes.
UniqueFd makeDataFile(int folder, const std::string& name, std::size_t size, const char* call) {
  if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT)
    throw OSError::fromErrno(call, errno);
  UniqueFd data = openRegularAt(folder, name, O_RDWR | O_CREAT | O_EXCL, 0644);
  if (!data) throw OSError::fromErrno(call, errno);
  if (::fchmod(data.get(), 0644) != 0 || ::ftruncate(data.get(), static_cast<off_t>(size)) != 0)
    throw OSError::fromErrno(kCreateCall, errno);
  return data;
}

// The creator's mark: a write lock on the entry's first byte.
struct flock creatorLock() {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  return lock;
}

}  // namespace

std::string NamedBlock::folder() {
  const uid_t uid = ::geteuid();
  return uid == 0 ? rootedPath("/run/corvina/blocks") : usersFolder() + "/" + std::to_string(uid);
}

NamedBlock NamedBlock::create(const std::string& name, std::size_t size,
                              const std::string& backingFile) {
  if (!validName(name)) throw OSError(kCreateCall, kErrorInvalidName);
  if (size == 0) throw OSError(kCreateCall, kErrorInvalidParameter);
  UniqueFd folder = openBlockFolder(true, kCreateCall);
  FolderGuard guard(folder.get(), kCreateCall);

  NamedBlock block = attach(folder.get(), name);
  if (block.isOpen()) {
    block.alreadyExisted_ = true;
    block.folder_ = std::move(folder);
    return block;
  }
  if (block.error_ != kErrorFileNotFound) throw OSError(kCreateCall, block.error_);

  CreationRollback rollback;
  std::string dataPath = NamedBlock::folder() + "/" + name + ".data";
  UniqueFd data;
  UniqueFd dataFolder;
  if (backingFile.empty()) {
    data = makeDataFile(folder.get(), name + ".data", size, kCreateCall);
    rollback.add(folder.get(), name + ".data");
  } else {
    dataPath = absolutePath(backingFile);
    auto [backingFolder, backingName] = splitPath(dataPath);
    if (!backingFolder) throw OSError::fromErrno("CreateFile", errno);
    data = makeDataFile(backingFolder.get(), backingName, size, "CreateFile");
    dataFolder = std::move(backingFolder);
    rollback.add(dataFolder.get(), backingName);
  }
  struct stat dataStat;
  if (::fstat(data.get(), &dataStat) != 0) throw OSError::fromErrno(kCreateCall, errno);

  UniqueFd entry = openRegularAt(folder.get(), name, O_RDWR | O_CREAT | O_EXCL, 0600);
  if (!entry) throw OSError::fromErrno(kCreateCall, errno);
  rollback.add(folder.get(), name);
  struct flock mark = creatorLock();
  if (::fchmod(entry.get(), 0600) != 0 || lockRetrying(entry.get(), LOCK_SH) != 0 ||
      ::fcntl(entry.get(), F_SETLK, &mark) != 0 ||
      !writeEntry(entry.get(), {dataPath, dataStat.st_dev, dataStat.st_ino}))
    throw OSError::fromErrno(kCreateCall, errno);
  rollback.commit();

  block.name_ = name;
  block.dataPath_ = dataPath;
  block.folder_ = std::move(folder);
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
  try {
    UniqueFd folder = openBlockFolder(false, kOpenCall);
    FolderGuard guard(folder.get(), kOpenCall);
    block = attach(folder.get(), name);
    if (block) block.folder_ = std::move(folder);
  } catch (const OSError& e) {
    block.error_ = e.code();
  }
  return block;
}

NamedBlock NamedBlock::attach(int folder, const std::string& name) {
  NamedBlock none;
  int& error = none.error_;
  const uid_t owner = ::geteuid();
  UniqueFd entry = openRegularAt(folder, name, O_RDONLY, 0, owner);
  if (!entry) {
    // Something not ours where our entry belongs: left from when the folder
    // was open to all. It is no block of ours; remove it.
    if ((errno == ELOOP || errno == EACCES) && ::unlinkat(folder, name.c_str(), 0) == 0)
      error = kErrorFileNotFound;
    else
      error = errno == ELOOP ? kErrorAccessDenied : codeFromErrno(errno);
    return none;
  }
  if (lockRetrying(entry.get(), LOCK_EX | LOCK_NB) == 0) {
    // Nobody holds it: its holders died without closing.
    error = removeBlockFiles(folder, name, entry.get()) ? kErrorFileNotFound : kErrorAccessDenied;
    return none;
  }
  EntryRecord record;
  struct stat dataStat;
  if (errno != EWOULDBLOCK || lockRetrying(entry.get(), LOCK_SH) != 0) {
    error = codeFromErrno(errno);
    return none;
  }
  if (!readEntry(entry.get(), record)) {
    error = kErrorFileNotFound;
    return none;
  }
  UniqueFd data = openRegular(record.dataPath, O_RDWR);
  if (!data || ::fstat(data.get(), &dataStat) != 0) {
    error = errno == ELOOP ? kErrorAccessDenied : codeFromErrno(errno);
    return none;
  }
  if (!belongsTo(dataStat, record, owner)) {
    error = kErrorAccessDenied;
    return none;
  }
  NamedBlock block;
  block.name_ = name;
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
    dataPath_ = std::move(other.dataPath_);
    folder_ = std::move(other.folder_);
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
    FolderGuard guard(folder_.get(), "CloseHandle");
    data_.reset();
    entry_.reset();  // our locks go with it, unless a forked child shares the shared one
    UniqueFd probe = openRegularAt(folder_.get(), name_, O_RDONLY, 0, ::geteuid());
    struct stat now;
    if (known && probe && ::fstat(probe.get(), &now) == 0 && now.st_dev == mine.st_dev &&
        now.st_ino == mine.st_ino && lockRetrying(probe.get(), LOCK_EX | LOCK_NB) == 0)
      removeBlockFiles(folder_.get(), name_, probe.get());
  } catch (const OSError&) {
    // Without the guard the files stay; the next create or open removes them.
  }
  data_.reset();
  entry_.reset();
  folder_.reset();
}

bool NamedBlock::read(std::size_t offset, void* buffer, std::size_t count) const {
  auto* bytes = static_cast<char*>(buffer);
  while (data_ && count > 0) {
    ssize_t n = ::pread(data_.get(), bytes, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    offset += static_cast<std::size_t>(n);
    count -= static_cast<std::size_t>(n);
  }
  return data_ && count == 0;
}

bool NamedBlock::write(std::size_t offset, const void* bytes, std::size_t count) const {
  if (!data_ || offset > size_ || count > size_ - offset) return false;
  const auto* from = static_cast<const char*>(bytes);
  while (count > 0) {
    ssize_t n = ::pwrite(data_.get(), from, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    from += n;
    offset += static_cast<std::size_t>(n);
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

std::uint32_t NamedBlock::creatorProcess() const {
  struct flock probe = creatorLock();
  if (!entry_ || ::fcntl(entry_.get(), F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK ||
      probe.l_pid <= 0)
    return 0;
  return static_cast<std::uint32_t>(probe.l_pid);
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
