// Looking files up by name or wildcard pattern, as the units expect of the
// Windows find functions, and the file times they read and set.
//
// A pattern is a path whose last part may hold the wildcards "*" (any run of
// characters) and "?" (one character); "*.*" matches every name, with or
// without a dot. Names match without regard to ASCII letter case, as on the
// file systems the units were made for: a name without wildcards finds the
// entry spelt exactly so, or else the first entry of the folder that differs
// from it only in letter case. The folder part is taken literally. The "."
// and ".." entries are never returned.
//
// File times are local TDateTime values. A DOS file date, which the file
// tools keep to, counts in two-second steps between 1980 and 2107.
//
// Thread-safety: pure functions over the file system; any thread may call
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DateTime.h"

namespace platform {

struct FoundFile {
  std::string name;        // the entry's name within its folder
  bool directory = false;  // a folder (or a link to one)
  int64_t size = 0;        // bytes; 0 for a folder
  TDateTime modified = 0;  // last-write time, local, to the millisecond
};

bool hasWildcards(std::string_view text);
bool matchesWildcard(std::string_view name, std::string_view pattern);

// The entries matching the pattern, at most max of them, in the order the
// file system returns them. Links are followed; an entry that cannot be
// examined (a dangling link, one removed meanwhile) is left out. An
// unreadable or missing folder gives none.
std::vector<FoundFile> findFiles(const std::string& pattern,
                                 std::size_t max = std::numeric_limits<std::size_t>::max());
std::optional<FoundFile> findFirstFile(const std::string& pattern);

// The date-time truncated to the two-second steps of a DOS file date; the
// range is not checked.
TDateTime toDosResolution(TDateTime dt);
// Whether the date-time lies in the range a DOS file date can hold.
bool inDosRange(TDateTime dt);

// Sets the last-write time of a regular file, leaving its access time. The
// file must open for writing and carry a write permission bit: a file without
// any is read-only, as with the Windows read-only attribute, even for root.
// False, with nothing changed, when it does not exist, is not a regular file,
// is read-only or the time cannot be set.
bool setFileModified(const std::string& path, TDateTime local);

}  // namespace platform
