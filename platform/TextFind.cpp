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

// The first candidate of mask (bit k: position at + k) where the needle's
// middle bytes are in place too, or npos.
inline std::size_t FirstMatch(uint64_t mask, const char* base, std::size_t at,
                              std::string_view needle) {
  while (mask != 0) {
    const std::size_t p = at + static_cast<std::size_t>(__builtin_ctzll(mask));
    if (SameBytes(base + p + 1, needle.data() + 1, needle.size() - 2)) return p;
    mask &= mask - 1;
  }
  return std::string_view::npos;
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
    const uint64_t mask = Candidates(base + i, n, first, last) |
                          uint64_t{Candidates(base + i + 32, n, first, last)} << 32;
    if (mask == 0) continue;
    const std::size_t found = FirstMatch(mask, base, i, needle);
    if (found != std::string_view::npos) return found;
  }
  return text.find(needle, i);
}

// The candidate positions of 64 bytes from p, as Candidates gives them for 32.
__attribute__((target("avx512bw"))) inline uint64_t Candidates64(const char* p, std::size_t n,
                                                                 __m512i first, __m512i last) {
  const __mmask64 f = _mm512_cmpeq_epi8_mask(first, _mm512_loadu_si512(p));
  return _mm512_mask_cmpeq_epi8_mask(f, last, _mm512_loadu_si512(p + n - 1));
}

// As findAvx2 with 64 positions per compare, two compares per step.
__attribute__((target("avx512bw"))) std::size_t findAvx512(std::string_view text,
                                                           std::string_view needle,
                                                           std::size_t from) {
  const std::size_t n = needle.size();
  const char* base = text.data();
  const __m512i first = _mm512_set1_epi8(needle.front());
  const __m512i last = _mm512_set1_epi8(needle.back());
  std::size_t i = from;
  for (; i + n - 1 + 128 <= text.size(); i += 128) {
    const uint64_t low = Candidates64(base + i, n, first, last);
    const uint64_t high = Candidates64(base + i + 64, n, first, last);
    if ((low | high) == 0) continue;
    std::size_t found = FirstMatch(low, base, i, needle);
    if (found == std::string_view::npos) found = FirstMatch(high, base, i + 64, needle);
    if (found != std::string_view::npos) return found;
  }
  return text.find(needle, i);
}

}  // namespace

TextFindVectors widestTextFindVectors() {
  static const TextFindVectors widest = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw")) return TextFindVectors::avx512;
    if (__builtin_cpu_supports("avx2")) return TextFindVectors::avx2;
    return TextFindVectors::none;
  }();
  return widest;
}

std::size_t findTextWith(TextFindVectors vectors, std::string_view text, std::string_view needle,
                         std::size_t from) {
  if (needle.size() < 2 || from >= text.size()) return text.find(needle, from);
  switch (vectors) {
    case TextFindVectors::avx512:
      return findAvx512(text, needle, from);
    case TextFindVectors::avx2:
      return findAvx2(text, needle, from);
    case TextFindVectors::none:
      break;
  }
  return text.find(needle, from);
}

std::size_t findText(std::string_view text, std::string_view needle, std::size_t from) {
  return findTextWith(widestTextFindVectors(), text, needle, from);
}

}  // namespace platform
