// Conversions between the UTF-8 text the units hold and the UTF-16 text of
// Windows file formats (version resources, the status block's text).
// Malformed input (a lone surrogate, a broken UTF-8 sequence) becomes U+FFFD;
// nothing is dropped silently and nothing throws.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string utf16ToUtf8(std::u16string_view text);
// Appends the UTF-8 form of one code point (at most U+10FFFF).
void appendUtf8(std::string& out, char32_t c);
std::u16string utf8ToUtf16(std::string_view text);

}  // namespace platform
