/*
 * Opens a regular file read-only and keeps its size from the moment it was opened. Every read is
 * checked against that size first, then filled by positioned reads in a loop.
 */
#include "BinaryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

std::optional<BinaryFile> BinaryFile::open(const std::string& path) {
  // Non-blocking, so that a named pipe or device is refused instead of waited on.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  // A failed open, a failed stat or anything but a regular file yields no BinaryFile.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return BinaryFile(std::move(fd), static_cast<uint64_t>(st.st_size));
}

bool BinaryFile::readAt(uint64_t offset, void* dst, std::size_t n) const {
  // Written as n > size_ - offset so that the sum cannot wrap: with size 100, offset 90 and n 20
  // the read is refused.
  if (offset > size_ || n > size_ - offset) return false;
  auto* out = static_cast<char*>(dst);
  while (n > 0) {
    ssize_t got = ::pread(fd_.get(), out, n, static_cast<off_t>(offset));
    // An interrupted read is retried, and a short read goes on from where it stopped.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // error, or the file shrank under us
    out += got;
    offset += static_cast<uint64_t>(got);
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<std::vector<uint8_t>> BinaryFile::readRange(uint64_t offset, std::size_t n) const {
  // Checked before allocating, so a length taken from the file cannot ask for a vector larger than
  // the file.
  if (offset > size_ || n > size_ - offset) return std::nullopt;
  std::vector<uint8_t> bytes(n);
  if (!readAt(offset, bytes.data(), n)) return std::nullopt;
  return bytes;
}

}  // namespace platform
