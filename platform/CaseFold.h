// Case-insensitive comparison of UTF-8 names and words beyond ASCII. Folding
// covers the letters with a simple one-to-one case pair in the ranges that
// names and user text use in practice: ASCII, Latin-1, Latin Extended-A, Greek
// and basic Cyrillic. Every pair folded here has the same encoded length in
// UTF-8, so folding never changes a text's size. Other characters, including
// bytes that are not valid UTF-8, compare exactly.
//
// Thread-safety: pure functions.
#pragma once

#include <string_view>

namespace platform {

// The lower-case partner of an upper-case letter in the covered ranges;
// every other code point is returned unchanged.
char32_t foldCase(char32_t c);

// Equality after folding both texts with foldCase.
bool sameTextFolded(std::string_view a, std::string_view b);

}  // namespace platform
