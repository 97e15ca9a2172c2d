// Small text routines of the runtime library that every unit expects: trimming
// at blanks and control characters, ASCII case folding and comparison, and the
// strict integer conversions ("12" converts, "12 " and "x" do not).
//
// Text is UTF-8 in std::string everywhere. Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Removes leading and trailing characters with codes 0 to 32.
std::string trim(std::string_view s);
// The same, as a view into s (no copy).
std::string_view trimView(std::string_view s);
std::string trimLeft(std::string_view s);
std::string trimRight(std::string_view s);

// Folds the letters a-z / A-Z only; every other byte is kept.
std::string upperAscii(std::string_view s);
std::string lowerAscii(std::string_view s);
char upperAscii(char c);

// Equality after ASCII case folding.
bool sameText(std::string_view a, std::string_view b);

// Integer conversion as the runtime library does it: optional leading blanks,
// an optional sign, decimal digits or hexadecimal after "$", "0x" or "x"; no
// trailing characters; the value must fit the type. Empty optional otherwise.
std::optional<int32_t> toInt32(std::string_view s);
std::optional<int64_t> toInt64(std::string_view s);
int32_t toInt32Def(std::string_view s, int32_t def);
int64_t toInt64Def(std::string_view s, int64_t def);

}  // namespace platform
