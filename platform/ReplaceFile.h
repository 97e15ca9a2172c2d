// Replacing a file's whole content so that no reader, and no crash, ever sees
// half of it: the bytes go to a hidden temporary file in the same folder,
// which is renamed over the target only once everything is written. The
// target holds either its old content or the whole new one. A target that is
// a symbolic link is replaced by a plain file; the link's destination is not
// touched.
//
// Thread-safety: any thread may call replaceFileContent; two writers of the
// same path leave one of the two contents whole. A FileReplacement is used by
// one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "UniqueFd.h"

namespace platform {

// Writes data as the file at path (created with mode 0644 less the umask, or
// with the permission bits of the file it replaces). Throws OSError naming the
// failed call and path ("open <path>", "write <path>", "rename <path>");
// nothing is left behind then and the old file stays as it was.
void replaceFileContent(const std::string& path, std::string_view data);

// The same replacement written piece by piece, for content that arrives in
// parts (a download) and should never be held whole in memory. Nothing is
// visible at path until commit(); a replacement destroyed without commit()
// removes its temporary file and leaves the old file as it was.
class FileReplacement {
 public:
  // Creates the temporary file. Throws OSError("open <path>").
  explicit FileReplacement(const std::string& path);
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Appends data. Throws OSError("write <path>").
  void write(std::string_view data);
  // The bytes written so far.
  std::uintmax_t size() const { return size_; }
  // Flushes the content to disk and renames it over the target. Throws
  // OSError("write <path>" or "rename <path>"), the temporary file removed.
  void commit();

 private:
  void discard();

  std::string path_;
  std::string temporary_;
  UniqueFd fd_;
  std::uintmax_t size_ = 0;
};

}  // namespace platform
