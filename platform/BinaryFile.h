// Read-only access to a file by offset, for the readers of executable formats
// (version information, sections). Every read is checked against the file's
// size: a read that does not fit simply fails, so a parser built on it never
// reads outside the file whatever the file claims about itself.
//
// Thread-safety: a BinaryFile may be used from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "UniqueFd.h"

namespace platform {

class BinaryFile {
 public:
  // Opens a regular file for reading. Returns an empty optional when the path
  // does not name a readable regular file.
  static std::optional<BinaryFile> open(const std::string& path);

  uint64_t size() const { return size_; }

  // Reads exactly n bytes at offset. False when they are not all in the file
  // or the read fails.
  bool readAt(uint64_t offset, void* dst, std::size_t n) const;

  // The n bytes at offset, or an empty optional as readAt fails.
  std::optional<std::vector<uint8_t>> readRange(uint64_t offset, std::size_t n) const;

 private:
  BinaryFile(UniqueFd fd, uint64_t size) : fd_(std::move(fd)), size_(size) {}
  UniqueFd fd_;
  uint64_t size_ = 0;
};

// Little-endian values at p (which must hold the bytes).
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t le64(const uint8_t* p) {
  return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

}  // namespace platform
