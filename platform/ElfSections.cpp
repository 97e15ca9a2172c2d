/*
 * Reads a named section out of a little-endian ELF file through bounded reads on a BinaryFile.
 * readLayout takes the section-table position, entry size, entry count and names-section index
 * from the file header; readSectionHeaders decodes each entry into name offset, type, offset and
 * size; readElfSection looks each name up in the names section and returns the contents of the
 * first match that has bytes in the file.
 */
#include "ElfSections.h"

#include <cstring>

namespace platform {

namespace {

constexpr uint32_t kNoBits = 8;                   // section type without file contents
constexpr uint64_t kMaxSectionBytes = 16u << 20;  // more than any section we look for

struct SectionHeader {
  uint32_t name;
  uint32_t type;
  uint64_t offset;
  uint64_t size;
};

struct Layout {
  bool is64;
  uint64_t tableAt;
  uint16_t entrySize;
  uint16_t count;
  uint16_t namesIndex;
};

// Reads the 52 bytes of a 32-bit header first and rereads 64 only once the class byte says 64-bit,
// so a short 32-bit file still passes; byte 5 must be 1 and byte 4 must be 1 or 2.
std::optional<Layout> readLayout(const BinaryFile& file) {
  uint8_t h[64];
  if (!file.readAt(0, h, 52) || std::memcmp(h,
                                            "\x7F"
                                            "ELF",
                                            4) != 0)
    return std::nullopt;
  if (h[5] != 1) return std::nullopt;  // big-endian files are not ours
  if (h[4] == 1)
    return Layout{false, le32(h + 0x20), le16(h + 0x2E), le16(h + 0x30), le16(h + 0x32)};
  if (h[4] != 2 || !file.readAt(0, h, 64)) return std::nullopt;
  return Layout{true, le64(h + 0x28), le16(h + 0x3A), le16(h + 0x3C), le16(h + 0x3E)};
}

std::optional<std::vector<SectionHeader>> readSectionHeaders(const BinaryFile& file,
                                                             const Layout& l) {
  // Entries smaller than the standard sizes would put the fields read below outside their entry.
  if (l.entrySize < (l.is64 ? 64 : 40)) return std::nullopt;
  // The product is taken in size_t from two 16-bit values, at most 65535 * 65535, so it cannot
  // overflow.
  auto table = file.readRange(l.tableAt, std::size_t{l.count} * l.entrySize);
  if (!table) return std::nullopt;
  std::vector<SectionHeader> headers;
  for (uint16_t i = 0; i < l.count; ++i) {
    const uint8_t* s = table->data() + std::size_t{i} * l.entrySize;
    if (l.is64)
      headers.push_back({le32(s), le32(s + 4), le64(s + 0x18), le64(s + 0x20)});
    else
      headers.push_back({le32(s), le32(s + 4), le32(s + 0x10), le32(s + 0x14)});
  }
  return headers;
}

std::optional<std::vector<uint8_t>> readContents(const BinaryFile& file, const SectionHeader& s) {
  // The cap is checked before any read, so a damaged size field cannot request a huge range, and
  // the cast to size_t then cannot lose bits.
  if (s.type == kNoBits || s.size > kMaxSectionBytes) return std::nullopt;
  return file.readRange(s.offset, static_cast<std::size_t>(s.size));
}

}  // namespace

bool isElfFile(const BinaryFile& file) {
  uint8_t magic[4];
  return file.readAt(0, magic, 4) && std::memcmp(magic,
                                                 "\x7F"
                                                 "ELF",
                                                 4) == 0;
}

std::optional<std::vector<uint8_t>> readElfSection(const BinaryFile& file, std::string_view name) {
  auto layout = readLayout(file);
  if (!layout) return std::nullopt;
  auto headers = readSectionHeaders(file, *layout);
  if (!headers || layout->namesIndex >= headers->size()) return std::nullopt;
  auto names = readContents(file, (*headers)[layout->namesIndex]);
  if (!names) return std::nullopt;

  for (const SectionHeader& s : *headers) {
    if (s.name >= names->size()) continue;
    const char* at = reinterpret_cast<const char*>(names->data()) + s.name;
    // strnlen stops at the end of the table, so a name missing its terminator ends exactly at
    // names->size() and is skipped.
    std::size_t length = strnlen(at, names->size() - s.name);
    if (s.name + length == names->size() || std::string_view(at, length) != name)
      continue;  // unterminated, or another name
    // A matching section without contents falls through to later sections of the same name.
    if (auto contents = readContents(file, s)) return contents;
  }
  return std::nullopt;
}

}  // namespace platform
