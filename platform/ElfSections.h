// Finds a named section in an ELF file (32- or 64-bit, little-endian) and
// returns its bytes. Our own programs carry their version information in such
// a section; the version reader looks for it there.
//
// Every offset, count and size the file gives is checked against the file:
// a damaged or truncated file gives "no such section", never a read outside
// the file.
//
// Thread-safety: pure functions over a BinaryFile, which is used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "BinaryFile.h"

namespace platform {

// True when the file starts with the ELF magic.
bool isElfFile(const BinaryFile& file);

// The bytes of the first section called `name` that has contents in the file.
// Empty when the file is no little-endian ELF file, has no such section, or
// is damaged on the way.
std::optional<std::vector<uint8_t>> readElfSection(const BinaryFile& file, std::string_view name);

}  // namespace platform
