/*
 * Wraps a descriptor for positioned writes: open creates the file without truncating it, writeAt
 * and truncate rewrite and resize it, and holds checks that the path still names it at the
 * expected size. Each call is retried on EINTR; other failures throw OSError naming the call and
 * path.
 */
#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "OSError.h"

namespace platform {

OutputFile OutputFile::open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw OSError::fromErrno("open " + path, errno);
  return OutputFile(fd, path);
}

void OutputFile::writeAt(std::uint64_t offset, std::string_view data) {
  while (!data.empty()) {
    // pwrite may write fewer bytes than asked, so the loop advances data and offset by n until
    // nothing remains.
    const ssize_t n = ::pwrite(fd_.get(), data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OSError::fromErrno("write " + path_, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
}

void OutputFile::truncate(std::uint64_t size) {
  int rc;
  do {
    rc = ::ftruncate(fd_.get(), static_cast<off_t>(size));
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) throw OSError::fromErrno("ftruncate " + path_, errno);
}

bool OutputFile::holds(const std::string& path, std::uint64_t size) const {
  struct stat mine {
  }, named{};
  if (!fd_.valid() || ::fstat(fd_.get(), &mine) != 0 || ::stat(path.c_str(), &named) != 0)
    return false;
  return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino &&
         static_cast<std::uint64_t>(named.st_size) == size;
}

}  // namespace platform
