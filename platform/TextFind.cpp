#include "TextFind.h"

#include <immintrin.h>

#include <cstring>

namespace platform {

namespace {

// Needles of two bytes or more, 32 candidate positions per step: a position
// is a candidate when the needle's first and last bytes are in place.
__attribute__((target("avx2"))) std::size_t findAvx2(std::string_view text, std::string_view needle,
                                                     std::size_t from) {
  const std::size_t n = needle.size();
  const char* base = text.data();
  const __m256i first = _mm256_set1_epi8(needle.front());
  const __m256i last = _mm256_set1_epi8(needle.back());
  std::size_t i = from;
  for (; i + n - 1 + 32 <= text.size(); i += 32) {
    const __m256i blockFirst = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + i));
    const __m256i blockLast =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + i + n - 1));
    auto mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(
        _mm256_cmpeq_epi8(first, blockFirst), _mm256_cmpeq_epi8(last, blockLast))));
    while (mask != 0) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (std::memcmp(base + at + 1, needle.data() + 1, n - 2) == 0) return at;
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
