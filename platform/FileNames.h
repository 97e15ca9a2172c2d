// Splitting paths into folder and file name, and making a file name that
// came from another machine safe to use inside a folder of ours.
//
// Local paths use "/" only. A name sent by a peer may come in Windows form
// ("a\b.txt") or be hostile ("../../etc/x", "/abs/x", ".."): peerFileName
// keeps only its last part, after any "/" or "\", and refuses what is still
// no plain name, so joining its result to a folder never leaves that folder.
//
// Thread-safety: pure functions; any thread may call them.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The part of a local path after its last "/" (the whole path without one).
std::string extractFileName(std::string_view path);
// The part of a local path before its last "/", without that "/" (empty
// without one; "/" for a file in the root folder).
std::string extractFilePath(std::string_view path);
// folder + "/" + name, without doubling a "/" that ends folder; just the name
// when folder is empty.
std::string joinPath(std::string_view folder, std::string_view name);

// The last part of a peer's name, after any "/" or "\"; empty when that part
// is empty, "." or "..", or holds a control character (codes 0 to 31, 127).
std::string peerFileName(std::string_view name);

}  // namespace platform
