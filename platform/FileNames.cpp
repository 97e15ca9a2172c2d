/*
 * Splits and joins paths on "/" with plain string searches, and reduces a remote name to its last
 * part, rejecting what cannot be a plain entry name.
 */
#include "FileNames.h"

#include <algorithm>

namespace platform {

std::string extractFileName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string extractFilePath(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  // A slash at position 0 keeps "/" so a root file's folder is not empty.
  return std::string(slash == 0 ? path.substr(0, 1) : path.substr(0, slash));
}

std::string joinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string peerFileName(std::string_view name) {
  const std::size_t separator = name.find_last_of("/\\");
  // Both separators count: "a\b.txt" becomes "b.txt", "../../etc/x" becomes "x", and "dir/" leaves
  // an empty name that is refused.
  if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
  const bool control = std::any_of(name.begin(), name.end(), [](char c) {
    const auto code = static_cast<unsigned char>(c);
    return code < 0x20 || code == 0x7F;
  });
  if (name.empty() || name == "." || name == ".." || control) return {};
  return std::string(name);
}

}  // namespace platform
