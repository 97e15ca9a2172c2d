#include "ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>

#include "OSError.h"
#include "UniqueFd.h"

namespace platform {

namespace {

// A new file is for its owner to change and for everyone to read, at most:
// a permissive umask must not open a program's files to other users.
constexpr mode_t kNewFileMode = 0644;

// ".<name>.<random>.part" beside the target: hidden, so listings skip it.
std::string temporaryName(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 random{std::random_device{}()};
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return folder + "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) +
         "-" + std::to_string(random() % 1000000) + ".part";
}

// Creates a fresh temporary file for path; retries while the name is taken.
UniqueFd createTemporary(const std::string& path, mode_t mode, std::string& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = temporaryName(path);
    UniqueFd fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd) return fd;
    if (errno != EEXIST) break;
  }
  throw OSError::fromErrno("open " + path, errno);
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

void replaceFileContent(const std::string& path, std::string_view data) {
  FileReplacement replacement(path);
  replacement.write(data);
  replacement.commit();
}

FileReplacement::FileReplacement(const std::string& path) : path_(path) {
  struct stat old {};
  const bool replacing = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  fd_ = createTemporary(path, replacing ? (old.st_mode & 07777) : kNewFileMode, temporary_);
  if (replacing) (void)::fchmod(fd_.get(), old.st_mode & 07777);  // the umask cut them
}

FileReplacement::~FileReplacement() { discard(); }

void FileReplacement::discard() {
  if (!fd_) return;
  fd_.reset();
  ::unlink(temporary_.c_str());
}

void FileReplacement::write(std::string_view data) {
  if (!fd_) throw OSError::fromErrno("write " + path_, EBADF);
  if (!writeAll(fd_.get(), data)) {
    const int err = errno;
    discard();
    throw OSError::fromErrno("write " + path_, err);
  }
  size_ += data.size();
}

void FileReplacement::commit() {
  if (!fd_) throw OSError::fromErrno("write " + path_, EBADF);
  // fsync before the rename: after a crash the name holds old or new, never a hole.
  std::string failedCall;
  if (::fsync(fd_.get()) != 0) failedCall = "write ";
  int err = errno;
  if (failedCall.empty() && ::rename(temporary_.c_str(), path_.c_str()) != 0) {
    failedCall = "rename ";
    err = errno;
  }
  if (!failedCall.empty()) {
    discard();
    throw OSError::fromErrno(failedCall + path_, err);
  }
  fd_.reset();
}

}  // namespace platform
