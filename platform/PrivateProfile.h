// The private-profile INI file service: one value at a time read from or
// written to a named INI file, going to the file on every call so that a
// value one program writes is seen by another program's next read. Nothing
// is cached between calls.
//
// The file is a list of lines: "[section]" lines, "key=value" lines, and
// every other line (blank lines, comments starting with ";" or "#", and text
// that is neither), which only a person reads. Section and key names compare
// without regard to ASCII case and are taken without leading and trailing
// blanks. Values are read without leading and trailing blanks and cut after
// 2047 characters. A section may appear more than once: its lines are looked
// up in file order and the first key of a name wins.
//
// A write changes one line and keeps every other byte of the file as it was:
// the key's line gets the new value after its "=" (name and spacing kept); a
// missing key is added after the last key of the section's first appearance;
// a missing section is added at the end; a missing file is created (not a
// missing folder). New lines end as the file's first line does.
//
// Encodings: UTF-8, with or without a byte-order mark, and UTF-16 in either
// byte order with a byte-order mark. Values are UTF-8 to callers; a write
// stores the file back in the encoding it had. A file that cannot be decoded
// (broken UTF-16, or NUL bytes without a mark) holds no keys to a read, and a
// write refuses to replace it (errno EILSEQ), so nothing in it is lost.
//
// When the file name is a symbolic link, reads and writes go to the file it
// leads to; a write replaces that file in its own folder and leaves the link
// alone. A write follows only links owned by the writer or by root.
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
// A missing, unreadable or undecodable file holds no keys.
bool profileKeyExists(const std::string& file, std::string_view section, std::string_view key);

// The key's value, or nothing when the key (or the file) is missing.
std::optional<std::string> readProfileString(const std::string& file, std::string_view section,
                                             std::string_view key);

// Sets the key to the value, creating file, section and key as needed.
// Returns false, with errno set, when the file cannot be read, decoded or
// written, or the value cannot be stored in the file's encoding.
bool writeProfileString(const std::string& file, std::string_view section, std::string_view key,
                        std::string_view value);

// As writeProfileString, but only when the key is missing; the test and the
// write happen under the same lock, so a value another process writes at the
// same moment is never replaced. Returns true also when the key was present.
bool writeProfileStringIfMissing(const std::string& file, std::string_view section,
                                 std::string_view key, std::string_view value);

}  // namespace platform
