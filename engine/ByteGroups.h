// Tests on eight bytes of text at once, read as one 64-bit group, for the
// loops that pass over ordinary text quickly and look closer only at a group
// that may hold a byte of interest. Each test is exact: non-zero when, and
// only when, some byte of the group is of the kind asked for.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <cstring>

namespace bytegroups {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// The eight bytes at p.
inline std::uint64_t Load(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Non-zero when a byte of v is a control character (below 32).
constexpr std::uint64_t HasControl(std::uint64_t v) { return (v - kOnes * 32) & ~v & kHighs; }

// Non-zero when a byte of v is c.
constexpr std::uint64_t Holds(std::uint64_t v, unsigned char c) {
  const std::uint64_t x = v ^ (kOnes * c);
  return (x - kOnes) & ~x & kHighs;
}

}  // namespace bytegroups
