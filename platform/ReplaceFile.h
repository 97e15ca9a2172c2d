// Replacing a file's whole content so that no reader, and no crash, ever sees
// half of it: the bytes go to a hidden temporary file in the same folder,
// which is renamed over the target only once everything is written. The
// target holds either its old content or the whole new one. A target that is
// a symbolic link is replaced by a plain file; the link's destination is not
// touched.
//
// Thread-safety: any thread may call it; two writers of the same path leave
// one of the two contents whole.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Writes data as the file at path (created with mode 0644 less the umask, or
// with the permission bits of the file it replaces). Throws OSError naming the
// failed call and path ("open <path>", "write <path>", "rename <path>");
// nothing is left behind then and the old file stays as it was.
void replaceFileContent(const std::string& path, std::string_view data);

}  // namespace platform
