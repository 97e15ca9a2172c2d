// Fast search for a byte string in a long text, for scans that read a large
// block of memory once (the catalogue search). Gives exactly the positions
// std::string_view::find gives; it compares 64 positions at a time with
// AVX-512 or 32 with AVX2, where the processor has them (first and last byte
// of the needle, then the rest).
//
// Thread-safety: a pure function.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// The first position at or after from where needle occurs in text, or
// std::string_view::npos; the same as text.find(needle, from).
std::size_t findText(std::string_view text, std::string_view needle, std::size_t from);

// The ways of comparing, narrowest first; findText uses the widest the
// processor has.
enum class TextFindVectors { none, avx2, avx512 };
TextFindVectors widestTextFindVectors();
// findText compared in the given way, which the processor must have (the
// tests check every way this processor can run).
std::size_t findTextWith(TextFindVectors vectors, std::string_view text, std::string_view needle,
                         std::size_t from);

}  // namespace platform
