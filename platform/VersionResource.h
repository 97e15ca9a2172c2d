// Version information of executable files, as the version unit expects it of
// the system: find a file's version block, query values in it by path, and
// name a language.
//
// The block has the layout of a Windows VS_VERSIONINFO resource whatever file
// it comes from: a Windows image carries it as its version resource, and our
// own ELF programs carry the same bytes in the section kVersionSection (see
// VersionBlockWriter.h and cmake/CorvinaVersion.cmake).
//
// Thread-safety: pure functions; a VersionBlock is immutable after
// construction and may be read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The ELF section that holds our programs' version block.
inline constexpr char kVersionSection[] = ".corvina_version";

// The fixed part of a version block (VS_FIXEDFILEINFO), 52 bytes on file.
struct FixedFileInfo {
  static constexpr std::size_t kSize = 52;
  static constexpr uint32_t kSignature = 0xFEEF04BD;

  uint32_t signature = 0;
  uint32_t strucVersion = 0;
  uint32_t fileVersionMS = 0;  // major << 16 | minor
  uint32_t fileVersionLS = 0;  // release << 16 | build
  uint32_t productVersionMS = 0;
  uint32_t productVersionLS = 0;
  uint32_t fileFlagsMask = 0;
  uint32_t fileFlags = 0;
  uint32_t fileOS = 0;
  uint32_t fileType = 0;
  uint32_t fileSubtype = 0;
  uint32_t fileDateMS = 0;
  uint32_t fileDateLS = 0;

  // Reads the record from kSize bytes.
  static FixedFileInfo fromBytes(const uint8_t* bytes);
};

// The raw version block of the file at path: the version resource of a
// Windows image, or the kVersionSection section of an ELF file. Empty when
// the path names no readable regular file, the file has no version block, or
// it is damaged where the block should be found.
std::optional<std::vector<uint8_t>> readVersionResource(const std::string& path);

// A version block and the look-ups made in it. Construction never fails;
// wellFormed() tells whether the bytes start with a version block that fits
// them.
class VersionBlock {
 public:
  explicit VersionBlock(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  // The root node fits the bytes and is called "VS_VERSION_INFO".
  bool wellFormed() const;

  // The value at path: keys separated by "\", compared without regard to
  // case; "\" alone is the root's value (the fixed file information),
  // "\VarFileInfo\Translation" the translation table, and
  // "\StringFileInfo\<translation>\<name>" a string value. Empty when a node
  // on the path is missing or damaged. A node without a value gives an empty
  // vector.
  std::optional<std::vector<uint8_t>> queryValue(std::string_view path) const;

  // The same for a text value, converted to UTF-8 and cut at its first NUL.
  std::optional<std::string> queryText(std::string_view path) const;

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// The display name of a Windows language identifier, e.g. "English
// (Australia)" for 0x0C09 and "Language Neutral" for 0. Identifiers outside
// the table of common languages give "Unknown language (0xNNNN)".
std::string languageName(uint16_t lang);

}  // namespace platform
