/*
 * Converts text bytes to UTF-8 by building each character and handing it to appendUtf8. One
 * validator, utf8SequenceAt, decides both whether text is UTF-8 and, in repairUtf8, which bytes
 * stay as they are, while windows1252Char gives the character for a lone byte in both
 * windows1252ToUtf8 and repairUtf8. For UTF-16 input, utf16ByteOrder runs first and its result
 * goes to utf16BytesToUtf8.
 */
#include "TextEncoding.h"

#include <cstdint>
#include <cstring>

#include "Utf16.h"

namespace platform {

namespace {

// The characters of windows-1252's bytes 0x80..0x9F; the undefined ones are
// the control characters of their number.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Only 0x80..0x9F goes through the table, at index b - 0x80; every other byte is its own code
// point, e.g. 0xE9 gives U+00E9.
char32_t windows1252Char(unsigned char b) {
  return b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : b;
}

// The length of the well-formed UTF-8 sequence at bytes[i], or 0 when there
// is none.
std::size_t utf8SequenceAt(std::string_view bytes, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char b = at(i);
  if (b < 0x80) return 1;
  std::size_t n = 0;
  // The lead bytes E0, ED, F0 and F4 narrow only the second byte's range; the later bytes need
  // just the 10xxxxxx pattern.
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) low = 0xA0;   // no overlong forms
    if (b == 0xED) high = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end of bytes is not well-formed; i is below size, so the subtraction
  // cannot wrap.
  if (bytes.size() - i < n) return 0;
  if (at(i + 1) < low || at(i + 1) > high) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if ((at(i + k) & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

std::string latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (unsigned char b : bytes) appendUtf8(out, b);
  return out;
}

std::string windows1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (unsigned char b : bytes) appendUtf8(out, windows1252Char(b));
  return out;
}

bool isUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    // Runs of ASCII 32 bytes at a time, then eight.
    while (bytes.size() - i >= 32) {
      uint64_t v[4];
      std::memcpy(v, bytes.data() + i, 32);
      // Any byte with its high bit set ends the ASCII run; memcpy reads the words without
      // alignment needs, and the check below then takes one sequence before the runs resume.
      if (((v[0] | v[1] | v[2] | v[3]) & 0x8080808080808080ull) != 0) break;
      i += 32;
    }
    while (bytes.size() - i >= 8) {
      uint64_t v = 0;
      std::memcpy(&v, bytes.data() + i, 8);
      if ((v & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i == bytes.size()) break;
    const std::size_t n = utf8SequenceAt(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string repairUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8SequenceAt(bytes, i);
    if (n == 0) {
      // A bad byte is replaced alone and the scan moves one byte on: C3 28 becomes U+00C3 then '('
      // since 0x28 is no continuation byte.
      appendUtf8(out, windows1252Char(static_cast<unsigned char>(bytes[i])));
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

int utf16ByteOrder(std::string_view bytes) {
  if (bytes.size() < 2) return 0;
  const auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
  if (b0 == 0xFF && b1 == 0xFE) return 1;
  if (b0 == 0xFE && b1 == 0xFF) return 2;
  if (bytes.size() < 4) return 0;
  // Without a mark, '<?' with a zero after each character means little-endian, a zero before each
  // means big-endian.
  if (bytes.substr(0, 4) == std::string_view("<\0?\0", 4)) return 1;
  if (bytes.substr(0, 4) == std::string_view("\0<\0?", 4)) return 2;
  return 0;
}

std::string utf16BytesToUtf8(std::string_view bytes, int byteOrder) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // Any order other than 2 is read as little-endian; the mark is dropped after the units are
  // built, so FE FF read big-endian and FF FE read little-endian both give 0xFEFF.
  const bool big = byteOrder == 2;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    units += static_cast<char16_t>(big ? (first << 8) | second : (second << 8) | first);
  }
  std::u16string_view text = units;
  if (!text.empty() && text.front() == 0xFEFF) text.remove_prefix(1);
  std::string out = utf16ToUtf8(text);
  if (bytes.size() % 2 != 0) appendUtf8(out, 0xFFFD);
  return out;
}

std::string_view declaredXmlEncoding(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!text.starts_with("<?xml")) return {};
  // The declaration ends at the first "?>"; the returned view points into text and lives only as
  // long as it does.
  const std::size_t end = text.find("?>");
  if (end == std::string_view::npos) return {};
  const std::string_view declaration = text.substr(0, end);
  std::size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return {};
  at += 8;
  auto skipBlanks = [&] {
    while (at < declaration.size() && (declaration[at] == ' ' || declaration[at] == '\t' ||
                                       declaration[at] == '\r' || declaration[at] == '\n'))
      ++at;
  };
  skipBlanks();
  if (at >= declaration.size() || declaration[at] != '=') return {};
  ++at;
  skipBlanks();
  if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return {};
  const char quote = declaration[at++];
  const std::size_t close = declaration.find(quote, at);
  if (close == std::string_view::npos) return {};
  return declaration.substr(at, close - at);
}

}  // namespace platform
