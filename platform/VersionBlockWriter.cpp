/*
 * Builds a version block as a tree of Nodes and serialises it depth first: each node's header and
 * value are written before its children, and its total length is patched in afterwards.
 * buildVersionBlock makes a root that carries the fixed part as a binary value. When there is a
 * translation, it adds a string table named after the first translation and a translation list of
 * every pair.
 */
#include "VersionBlockWriter.h"

#include <cstdio>
#include <limits>
#include <stdexcept>

#include "Utf16.h"
#include "VersionResource.h"

namespace platform {

namespace {

struct Node {
  std::string key;
  uint16_t type = 1;            // 1 text, 0 binary
  std::size_t valueLength = 0;  // characters for text, bytes for binary
  std::vector<uint8_t> value;
  std::vector<Node> children;
};

void put16(std::vector<uint8_t>& out, std::size_t at, std::size_t v) {
  if (v > std::numeric_limits<uint16_t>::max())
    throw std::length_error("version information too long");
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}

void append16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void append32(std::vector<uint8_t>& out, uint32_t v) {
  append16(out, v & 0xFFFF);
  append16(out, v >> 16);
}

void pad4(std::vector<uint8_t>& out) {
  while (out.size() % 4) out.push_back(0);
}

// Each node starts on a four-byte boundary. The length at start is filled in last, once the
// children are written, so it covers them but not any padding a later sibling adds.
void write(std::vector<uint8_t>& out, const Node& n) {
  pad4(out);
  std::size_t start = out.size();
  out.resize(start + 6);
  put16(out, start + 2, n.valueLength);
  put16(out, start + 4, n.type);
  for (char16_t c : utf8ToUtf16(n.key)) append16(out, c);
  append16(out, 0);
  pad4(out);
  out.insert(out.end(), n.value.begin(), n.value.end());
  for (const Node& child : n.children) write(out, child);
  put16(out, start, out.size() - start);
}

Node text(const std::string& key, const std::string& value) {
  Node n{key, 1, 0, {}, {}};
  std::u16string wide = utf8ToUtf16(value);
  for (char16_t c : wide) append16(n.value, c);
  append16(n.value, 0);
  // The length counts UTF-16 units including the terminator: "1.0" gives 4, while value holds 8
  // bytes.
  n.valueLength = wide.size() + 1;
  return n;
}

std::vector<uint8_t> fixedInfo(const VersionBlockContents& c) {
  std::vector<uint8_t> v;
  auto high = [](const uint16_t* w) { return (uint32_t{w[0]} << 16) | w[1]; };
  auto low = [](const uint16_t* w) { return (uint32_t{w[2]} << 16) | w[3]; };
  for (uint32_t field :
       {FixedFileInfo::kSignature, 0x00010000u, high(c.fileVersion), low(c.fileVersion),
        high(c.productVersion), low(c.productVersion), 0x3Fu, 0u, c.fileOS, c.fileType, 0u, 0u, 0u})
    append32(v, field);
  return v;
}

}  // namespace

std::vector<uint8_t> buildVersionBlock(const VersionBlockContents& c) {
  Node root{"VS_VERSION_INFO", 0, FixedFileInfo::kSize, fixedInfo(c), {}};
  if (!c.translations.empty()) {
    char name[9];
    // The table is named by the first pair as eight hex digits, language then code page; for
    // example {0x0409, 0x04B0} gives "040904B0". The buffer holds the 8 digits and the NUL.
    std::snprintf(name, sizeof name, "%04X%04X", c.translations[0].first, c.translations[0].second);
    Node table{name, 1, 0, {}, {}};
    for (const auto& [key, value] : c.strings) table.children.push_back(text(key, value));
    root.children.push_back(Node{"StringFileInfo", 1, 0, {}, {std::move(table)}});

    Node translation{"Translation", 0, 0, {}, {}};
    for (const auto& [lang, charset] : c.translations) {
      append16(translation.value, lang);
      append16(translation.value, charset);
    }
    // A binary value's length counts bytes, four per pair.
    translation.valueLength = translation.value.size();
    root.children.push_back(Node{"VarFileInfo", 1, 0, {}, {std::move(translation)}});
  }
  std::vector<uint8_t> out;
  write(out, root);
  return out;
}

}  // namespace platform
