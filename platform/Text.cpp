/*
 * Pure text helpers: every trimming function shares one test that takes bytes of code 0 to 32 as
 * blank, case folding and sameText change only ASCII letters, and toInt64 does the parsing that
 * toInt32 narrows and the Def variants wrap with a fallback.
 */
#include "Text.h"

#include <limits>

namespace platform {

namespace {
// Unsigned, so bytes 0x80 and up, negative as char, are never taken as blank.
bool isTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }
}  // namespace

std::string trimLeft(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && isTrimmed(s[b])) ++b;
  return std::string(s.substr(b));
}

std::string trimRight(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && isTrimmed(s[e - 1])) --e;
  return std::string(s.substr(0, e));
}

// Both scans stay inside [b, e), so an all-blank input such as "  " ends with b = e = 2 and yields
// an empty view.
std::string_view trimView(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isTrimmed(s[b])) ++b;
  while (e > b && isTrimmed(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string trim(std::string_view s) { return std::string(trimView(s)); }

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::string upperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = upperAscii(c);
  return r;
}

std::string lowerAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

bool sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upperAscii(a[i]) != upperAscii(b[i])) return false;
  return true;
}

// Only spaces, not tabs, may lead; the sign comes before any hexadecimal prefix, so "-$1F" gives
// -31.
std::optional<int64_t> toInt64(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  unsigned base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Nothing left after the sign or prefix, as in "-" or "0x", is not a number.
  if (i == s.size()) return std::nullopt;
  // Accumulate the magnitude; the most negative value is one past the largest.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t value = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    // Overflow test that cannot itself overflow: value * base + digit fits limit only if value <=
    // (limit - digit) / base; with 922337203685477580 already read in base 10, a final 7 passes
    // and an 8 fails.
    if (value > (limit - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  // The magnitude 2^63 is reachable only when negative and has no positive int64_t, so it maps
  // straight to the minimum.
  if (negative)
    return value == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                        : -static_cast<int64_t>(value);
  return static_cast<int64_t>(value);
}

std::optional<int32_t> toInt32(std::string_view s) {
  auto v = toInt64(s);
  if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<int32_t>(*v);
}

int32_t toInt32Def(std::string_view s, int32_t def) { return toInt32(s).value_or(def); }
int64_t toInt64Def(std::string_view s, int64_t def) { return toInt64(s).value_or(def); }

}  // namespace platform
