#include "TextFind.h"

#include <immintrin.h>

#include <cstdint>

namespace platform {

namespace {

// Whether the n bytes at a and b are the same; needles are short.
bool SameBytes(const char* a, const char* b, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k)
    if (a[k] != b[k]) return false;
  return true;
}

// The candidate positions of 32 bytes from p: where the needle's first and
// last bytes (n - 1 further on) are in place, one bit per position.
__attribute__((target("avx2"))) inline uint32_t Candidates(const char* p, std::size_t n,
                                                           __m256i first, __m256i last) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + n - 1));
  return static_cast<uint32_t>(_mm256_movemask_epi8(
      _mm256_and_si256(_mm256_cmpeq_epi8(first, a), _mm256_cmpeq_epi8(last, b))));
}

// Needles of two bytes or more, 64 candidate positions per step; each
// candidate's middle bytes are then compared.
__attribute__((target("avx2"))) std::size_t findAvx2(std::string_view text, std::string_view needle,
                                                     std::size_t from) {
  const std::size_t n = needle.size();
  const char* base = text.data();
  const __m256i first = _mm256_set1_epi8(needle.front());
  const __m256i last = _mm256_set1_epi8(needle.back());
  std::size_t i = from;
  for (; i + n - 1 + 64 <= text.size(); i += 64) {
    uint64_t mask = Candidates(base + i, n, first, last) |
                    uint64_t{Candidates(base + i + 32, n, first, last)} << 32;
    while (mask != 0) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctzll(mask));
      if (SameBytes(base + at + 1, needle.data() + 1, n - 2)) return at;
      mask &= mask - 1;
    }
  }
  return text.find(needle, i);
}

bool HasAvx2() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return has;
}

}  // namespace

std::size_t findText(std::string_view text, std::string_view needle, std::size_t from) {
  if (needle.size() < 2 || from >= text.size() || !HasAvx2()) return text.find(needle, from);
  return findAvx2(text, needle, from);
}

}  // namespace platform
