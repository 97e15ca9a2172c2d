// Writes version blocks in the layout VersionResource.h reads (that of a
// Windows VS_VERSIONINFO resource). The build uses it to give our programs
// their version information; tests use it to make blocks of their own.
//
// Thread-safety: pure function.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct VersionBlockContents {
  // major, minor, release, build
  uint16_t fileVersion[4] = {0, 0, 0, 0};
  uint16_t productVersion[4] = {0, 0, 0, 0};
  uint32_t fileOS = 0;    // unknown operating system
  uint32_t fileType = 1;  // an application
  // Language identifier and code page of each translation, in order; the
  // strings below form the string table of the first one. Without a
  // translation the block holds only the fixed part.
  std::vector<std::pair<uint16_t, uint16_t>> translations;
  // Name and value of each string, UTF-8.
  std::vector<std::pair<std::string, std::string>> strings;
};

// The block. Throws std::length_error when the contents do not fit the 16-bit
// lengths of the layout (about 64 KB in all).
std::vector<uint8_t> buildVersionBlock(const VersionBlockContents& contents);

}  // namespace platform
