// Finds a resource in a Windows executable (PE32 or PE32+ image): follows the
// image's resource directory from type to name to language and returns the
// resource's bytes. The version reader uses it to read the version resource
// of Windows programs and libraries.
//
// Every offset, count and size the file gives is checked against the file
// and the structure that holds it: a damaged or truncated image gives "no
// such resource", never a read outside the file.
//
// Thread-safety: pure functions over a BinaryFile, which is used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "BinaryFile.h"

namespace platform {

// The bytes of the resource of numeric type `type` (16 for version
// information): the entry named by the number `preferredId` when there is
// one, else the first entry of that type, in its first language. Empty when
// the file is no PE image, has no such resource, or is damaged on the way.
std::optional<std::vector<uint8_t>> readPeResource(const BinaryFile& file, uint16_t type,
                                                   uint16_t preferredId);

}  // namespace platform
