/*
 * Folds letter case for ASCII, Latin-1, Latin Extended-A, basic Greek and basic Cyrillic, and
 * compares UTF-8 strings as equal under that folding. The comparison walks both strings at the
 * same byte index: ASCII bytes fold one for one, two-byte sequences are decoded and folded, and
 * every other byte must match exactly. Strings of different byte lengths never compare equal.
 */
#include "CaseFold.h"

namespace platform {

namespace {

// Upper-case letters at even code points, each followed by its lower case.
bool evenPair(char32_t c, char32_t first, char32_t last) {
  return c >= first && c <= last && (c - first) % 2 == 0;
}

char32_t foldLatin(char32_t c) {
  // Latin-1 capitals sit 0x20 below their small letters; 0xD7, the multiplication sign, is the one
  // non-letter in that run.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  // In each range a capital is at an even distance from its start: 0x100 folds to 0x101, while
  // 0x101 stays as it is.
  if (evenPair(c, 0x100, 0x12E) || evenPair(c, 0x132, 0x136) || evenPair(c, 0x139, 0x147) ||
      evenPair(c, 0x14A, 0x176) || evenPair(c, 0x179, 0x17D))
    return c + 1;
  if (c == 0x178) return 0xFF;  // Y with diaeresis
  return c;
}

char32_t foldGreek(char32_t c) {
  // 0x3A2 is an unassigned code point inside the capital run, so it is left alone.
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
  if (c == 0x386) return 0x3AC;
  // 0x388 to 0x38A fold to 0x3AD to 0x3AF.
  if (c >= 0x388 && c <= 0x38A) return c + 0x25;
  if (c == 0x38C) return 0x3CC;
  // 0x38E folds to 0x3CD and 0x38F to 0x3CE.
  if (c == 0x38E || c == 0x38F) return c + 0x3F;
  // Final sigma folds to ordinary sigma, so that both forms compare equal.
  if (c == 0x3C2) return 0x3C3;  // final sigma
  return c;
}

char32_t foldCyrillic(char32_t c) {
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  // 0x400 to 0x40F fold to 0x450 to 0x45F.
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// A two-byte sequence (U+0080 to U+07FF) starts at s[i]: the only length in
// which folding applies beyond ASCII.
bool twoByteAt(std::string_view s, size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  // Leads 0xC0 and 0xC1 are excluded because they could only encode code points below 0x80.
  return lead >= 0xC2 && lead <= 0xDF && i + 1 < s.size() &&
         isContinuation(static_cast<unsigned char>(s[i + 1]));
}

char32_t decodeTwoByte(std::string_view s, size_t i) {
  return (static_cast<char32_t>(static_cast<unsigned char>(s[i]) & 0x1F) << 6) |
         (static_cast<unsigned char>(s[i + 1]) & 0x3F);
}

}  // namespace

char32_t foldCase(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
  if (c < 0x180) return foldLatin(c);
  if (c >= 0x380 && c < 0x400) return foldGreek(c);
  if (c >= 0x400 && c < 0x430) return foldCyrillic(c);
  return c;
}

bool sameTextFolded(std::string_view a, std::string_view b) {
  // A fold that would change a character's encoded length can therefore never produce a match.
  if (a.size() != b.size()) return false;
  size_t i = 0;
  while (i < a.size()) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    if (ca < 0x80 && cb < 0x80) {
      if (foldCase(ca) != foldCase(cb)) return false;
      ++i;
    } else if (twoByteAt(a, i) && twoByteAt(b, i)) {
      if (foldCase(decodeTwoByte(a, i)) != foldCase(decodeTwoByte(b, i))) return false;
      i += 2;
    } else {
      // Bytes of longer sequences, malformed text, or a byte whose kind differs between the two
      // strings must match byte for byte.
      if (ca != cb) return false;
      ++i;
    }
  }
  return true;
}

}  // namespace platform
