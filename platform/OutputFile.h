// A file kept open for writing at chosen offsets, for a writer that owns the
// file's whole content and keeps it exact (the application log). Opening
// never truncates: the writer writes its content from offset 0 and cuts the
// file to length, so the file never passes through an empty state.
//
// Ownership: an OutputFile owns its descriptor and moves; it is not copied.
// Thread-safety: an OutputFile may be used from one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "UniqueFd.h"

namespace platform {

class OutputFile {
 public:
  OutputFile() = default;  // closed
  // Opens path for writing, creating it (mode 0644 less the umask) when
  // missing. Throws OSError("open <path>").
  static OutputFile open(const std::string& path);

  bool isOpen() const { return fd_.valid(); }
  void close() { fd_.reset(); }

  // Writes all of data at offset. Throws OSError("write <path>").
  void writeAt(std::uint64_t offset, std::string_view data);
  // Cuts or extends the file to size bytes. Throws OSError("ftruncate <path>").
  void truncate(std::uint64_t size);
  // True when path still names this open file and the file holds exactly
  // size bytes; false when it was deleted, replaced, cut or grown by others.
  bool holds(const std::string& path, std::uint64_t size) const;

 private:
  OutputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  UniqueFd fd_;
  std::string path_;
};

}  // namespace platform
