/*
 * Tests foldCase, which maps one code point to its folded form, and sameTextFolded, which compares
 * two UTF-8 strings through that folding. The first table shows which characters change and which
 * pass through unchanged. The second table shows how whole strings compare, including strings that
 * hold malformed byte sequences.
 */
#include <gtest/gtest.h>

#include "CaseFold.h"

using platform::foldCase;
using platform::sameTextFolded;

TEST(CaseFold, FoldsLettersOfTheCoveredRanges) {
  struct Case {
    char32_t in, out;
  } cases[] = {
      {U'A', U'a'}, {U'z', U'z'}, {U'@', U'@'}, {U'[', U'['}, {U'À', U'à'}, {U'Þ', U'þ'},
      {U'×', U'×'}, {U'ß', U'ß'}, {U'Ā', U'ā'}, {U'ā', U'ā'}, {U'Ĳ', U'ĳ'}, {U'Ĺ', U'ĺ'},
      {U'Ň', U'ň'}, {U'Ŋ', U'ŋ'}, {U'Ÿ', U'ÿ'}, {U'Ž', U'ž'}, {U'ı', U'ı'}, {U'Σ', U'σ'},
      {U'ς', U'σ'}, {U'Ά', U'ά'}, {U'Ώ', U'ώ'}, {U'Я', U'я'}, {U'Ё', U'ё'}, {U'€', U'€'},
  };
  // The code point is streamed as a number, so a failure names the character even where the
  // console cannot show it.
  for (const Case& c : cases) EXPECT_EQ(foldCase(c.in), c.out) << static_cast<uint32_t>(c.in);
}

TEST(CaseFold, ComparesUtf8TextWithoutRegardToCase) {
  struct Case {
    const char *a, *b;
    bool same;
  } cases[] = {
      {"Title", "tITLE", true}, {"Title", "Titles", false},
      {"ÄRGER", "ärger", true}, {"ŽLUŤOUČKÝ", "žluťoučký", true},
      {"ΣΟΦΊΑ", "σοφία", true}, {"МОСКВА", "москва", true},
      {"é", "e", false},        {"€uro", "€URO", true},  // three-byte characters compare exactly
      {"\xC3", "\xE3", false},                           // a lone lead byte is not a letter
      {"a\xC3", "A\xC3", true},                          // truncated sequences compare as bytes
      {"", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(sameTextFolded(c.a, c.b), c.same) << c.a << " / " << c.b;
}
