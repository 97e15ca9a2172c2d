// The private-profile INI file service: one value at a time read from or
// written to a named INI file, going to the file on every call so that a
// value one program writes is seen by another program's next read. Nothing
// is cached between calls.
//
// Section and key names compare without regard to ASCII case and are taken
// without leading and trailing blanks. Values are read without leading and
// trailing blanks and cut after 2047 characters. A write creates a missing
// file, section or key (not a missing folder) and keeps every other section,
// key and comment of the file. Files are UTF-8; a leading UTF-8 byte-order
// mark is accepted and kept.
//
// Writes are safe between processes and threads: each one reads, changes and
// replaces the file while holding an exclusive lock on the sibling file
// "<file>.lock" (created on first write and left in place), and the new text
// goes to "<file>.tmp" first, is flushed to disk and renamed over the file,
// so a crash never leaves a half-written file behind. The replaced file keeps
// its permission bits (and its owner, when the writer may set it). Reads take
// no lock: they always see one whole version of the file.
//
// A value cannot break the file's structure: each CR or LF in a written value
// is stored as a blank. Names that could not be read back as the same section
// or key (empty, holding "[", "]", "=" or a line break, or a key starting with
// ";" or "#") are refused with an error.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// Raised for a section or key name that the file format cannot hold.
class ProfileNameError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The longest value a read returns, in characters; the rest is cut.
inline constexpr std::size_t kProfileValueMax = 2047;

// True when the key is present in the section, also with an empty value.
// A missing or unreadable file holds no keys.
bool profileKeyExists(const std::string& file, std::string_view section, std::string_view key);

// The key's value, or nothing when the key (or the file) is missing.
std::optional<std::string> readProfileString(const std::string& file, std::string_view section,
                                             std::string_view key);

// Sets the key to the value, creating file, section and key as needed.
// Returns false, with errno set, when the file cannot be read or written.
bool writeProfileString(const std::string& file, std::string_view section, std::string_view key,
                        std::string_view value);

// As writeProfileString, but only when the key is missing; the test and the
// write happen under the same lock, so a value another process writes at the
// same moment is never replaced. Returns true also when the key was present.
bool writeProfileStringIfMissing(const std::string& file, std::string_view section,
                                 std::string_view key, std::string_view value);

}  // namespace platform
