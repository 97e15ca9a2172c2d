/*
 * Finds a version block in an ELF or PE file and answers path queries into it by walking the node
 * tree, checking bounds at each step. readKey parses a node's length and key within a limit, and
 * readNode adds the extent of its value. findChild scans siblings, and findNode splits a backslash
 * path and descends from the root one key at a time. Every offset is clamped to its node's end, so
 * a damaged block ends a query with an empty result instead of a read past the bytes.
 */
#include "VersionResource.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "BinaryFile.h"
#include "ElfSections.h"
#include "PeResources.h"
#include "Utf16.h"

namespace platform {

namespace {

constexpr uint16_t kVersionResourceType = 16;
constexpr uint16_t kVersionResourceId = 1;
constexpr uint16_t kTextValue = 1;

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// One node of the block: a length, a value length, a type, a NUL-terminated
// UTF-16 key, then the value and the children, each aligned to four bytes
// from the start of the block.
struct Node {
  std::size_t end = 0;  // one past the node's last byte
  std::u16string key;
  std::size_t valueAt = 0;
  std::size_t valueBytes = 0;
  std::size_t childrenAt = 0;
};

// The node's length and key; the value is laid out by readNode.
std::optional<Node> readKey(const std::vector<uint8_t>& b, std::size_t at, std::size_t limit) {
  // The six header bytes must fit before the limit; the checks are ordered so that no subtraction
  // can wrap.
  if (limit > b.size() || at > limit || limit - at < 6) return std::nullopt;
  std::size_t length = le16(&b[at]);
  if (length < 6 || length > limit - at) return std::nullopt;
  Node n;
  n.end = at + length;
  std::size_t p = at + 6;
  for (;; p += 2) {
    if (n.end - p < 2) return std::nullopt;  // the key has no terminator
    char16_t c = le16(&b[p]);
    if (c == 0) break;
    n.key += c;
  }
  // The value starts at the first four-byte boundary after the key's terminator but never past the
  // node's end, so a node with no room left gets an empty value.
  n.valueAt = std::min(align4(p + 2), n.end);
  return n;
}

std::optional<Node> readNode(const std::vector<uint8_t>& b, std::size_t at, std::size_t limit) {
  auto n = readKey(b, at, limit);
  if (!n) return std::nullopt;
  uint16_t valueLength = le16(&b[at + 2]);
  std::size_t room = n->end - n->valueAt;
  if (le16(&b[at + 4]) == kTextValue) {
    // Text lengths count characters; writers differ on whether the count is
    // of characters or bytes, so a text that overruns its node is cut there.
    n->valueBytes = std::min<std::size_t>(std::size_t{valueLength} * 2, room);
  } else {
    // A binary value that overruns its node is treated as damage instead of being cut.
    if (valueLength > room) return std::nullopt;
    n->valueBytes = valueLength;
  }
  n->childrenAt = std::min(align4(n->valueAt + n->valueBytes), n->end);
  return n;
}

bool sameKey(std::u16string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Only ASCII letters are folded. A non-ASCII key in UTF-8 is longer than its UTF-16 form, so it
  // fails the size check and never matches.
  auto fold = [](char32_t c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::optional<Node> findChild(const std::vector<uint8_t>& b, const Node& parent,
                              std::string_view key) {
  // A damaged sibling ends the search instead of being skipped, because the next sibling's offset
  // comes from this one's length.
  for (std::size_t at = parent.childrenAt; at < parent.end;) {
    auto child = readNode(b, at, parent.end);
    if (!child) return std::nullopt;
    if (sameKey(child->key, key)) return child;
    // Siblings are aligned to four bytes, so the next one starts after any padding past this one's
    // end.
    at = align4(child->end);
  }
  return std::nullopt;
}

std::optional<Node> findNode(const std::vector<uint8_t>& b, std::string_view path) {
  auto node = readNode(b, 0, b.size());
  // Empty keys are skipped, so a leading, doubled or trailing backslash changes nothing, and both
  // "\" and "" give the root.
  while (node && !path.empty()) {
    std::size_t cut = path.find('\\');
    std::string_view key = path.substr(0, cut);
    path = cut == std::string_view::npos ? std::string_view() : path.substr(cut + 1);
    if (!key.empty()) node = findChild(b, *node, key);
  }
  return node;
}

}  // namespace

FixedFileInfo FixedFileInfo::fromBytes(const uint8_t* p) {
  FixedFileInfo f;
  uint32_t* fields[] = {&f.signature,     &f.strucVersion,     &f.fileVersionMS,
                        &f.fileVersionLS, &f.productVersionMS, &f.productVersionLS,
                        &f.fileFlagsMask, &f.fileFlags,        &f.fileOS,
                        &f.fileType,      &f.fileSubtype,      &f.fileDateMS,
                        &f.fileDateLS};
  for (uint32_t* field : fields) {
    *field = le32(p);
    p += 4;
  }
  return f;
}

std::optional<std::vector<uint8_t>> readVersionResource(const std::string& path) {
  auto file = BinaryFile::open(path);
  if (!file) return std::nullopt;
  // ELF files carry the block as a section; every other file is tried as a PE image, using the
  // version resource type and id.
  if (isElfFile(*file)) return readElfSection(*file, kVersionSection);
  return readPeResource(*file, kVersionResourceType, kVersionResourceId);
}

bool VersionBlock::wellFormed() const {
  // Only the root's length and key are checked; damage further in shows up later as an empty query
  // result.
  auto root = readKey(bytes_, 0, bytes_.size());
  return root && sameKey(root->key, "VS_VERSION_INFO");
}

std::optional<std::vector<uint8_t>> VersionBlock::queryValue(std::string_view path) const {
  auto node = findNode(bytes_, path);
  if (!node) return std::nullopt;
  auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(node->valueAt);
  return std::vector<uint8_t>(first, first + static_cast<std::ptrdiff_t>(node->valueBytes));
}

std::optional<std::string> VersionBlock::queryText(std::string_view path) const {
  auto node = findNode(bytes_, path);
  if (!node) return std::nullopt;
  std::u16string text;
  // The p + 1 bound leaves out a trailing odd byte; without a NUL, reading stops at the value's
  // end.
  for (std::size_t p = node->valueAt; p + 1 < node->valueAt + node->valueBytes; p += 2) {
    char16_t c = le16(&bytes_[p]);
    if (c == 0) break;
    text += c;
  }
  return utf16ToUtf8(text);
}

std::string languageName(uint16_t lang) {
  static const std::pair<uint16_t, const char*> kNames[] = {
      {0x0000, "Language Neutral"},
      {0x0401, "Arabic (Saudi Arabia)"},
      {0x0404, "Chinese (Traditional, Taiwan)"},
      {0x0405, "Czech (Czech Republic)"},
      {0x0406, "Danish (Denmark)"},
      {0x0407, "German (Germany)"},
      {0x0408, "Greek (Greece)"},
      {0x0409, "English (United States)"},
      {0x040A, "Spanish (Spain, Traditional Sort)"},
      {0x040B, "Finnish (Finland)"},
      {0x040C, "French (France)"},
      {0x040D, "Hebrew (Israel)"},
      {0x040E, "Hungarian (Hungary)"},
      {0x0410, "Italian (Italy)"},
      {0x0411, "Japanese (Japan)"},
      {0x0412, "Korean (Korea)"},
      {0x0413, "Dutch (Netherlands)"},
      {0x0414, "Norwegian, Bokmål (Norway)"},
      {0x0415, "Polish (Poland)"},
      {0x0416, "Portuguese (Brazil)"},
      {0x0419, "Russian (Russia)"},
      {0x041D, "Swedish (Sweden)"},
      {0x041F, "Turkish (Turkey)"},
      {0x0421, "Indonesian (Indonesia)"},
      {0x042A, "Vietnamese (Vietnam)"},
      {0x0804, "Chinese (Simplified, PRC)"},
      {0x0807, "German (Switzerland)"},
      {0x0809, "English (United Kingdom)"},
      {0x080A, "Spanish (Mexico)"},
      {0x0816, "Portuguese (Portugal)"},
      {0x0C07, "German (Austria)"},
      {0x0C09, "English (Australia)"},
      {0x0C0A, "Spanish (Spain, International Sort)"},
      {0x0C0C, "French (Canada)"},
      {0x1009, "English (Canada)"},
      {0x1409, "English (New Zealand)"},
      {0x1809, "English (Ireland)"},
      {0x1C09, "English (South Africa)"},
      {0x4009, "English (India)"},
      {0x4809, "English (Singapore)"},
  };
  for (const auto& [id, name] : kNames)
    if (id == lang) return name;
  // The message needs 26 bytes with four hex digits and its NUL, well inside the buffer.
  char text[40];
  std::snprintf(text, sizeof text, "Unknown language (0x%04X)", lang);
  return text;
}

}  // namespace platform
