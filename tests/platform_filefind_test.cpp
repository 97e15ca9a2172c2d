/*
 * Tests two things: wildcard matching of file names against find patterns, and the helpers that
 * round a timestamp to the two-second DOS resolution and check whether it fits the DOS date range.
 */
#include "FileFind.h"

#include <gtest/gtest.h>

namespace {

TEST(FileFind, WildcardsMatchLikeTheFindFunctions) {
  const struct {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"readme.txt", "*.txt", true},
      {"README.TXT", "*.txt", true},
      {"readme", "*.*", true},
      {".hidden", "*", true},
      {"a.txt", "?.txt", true},
      {"ab.txt", "?.txt", false},
      {"é.txt", "?.txt", true},
      {"a.txt.bak", "*.txt", false},
      {"abcabd", "*abd", true},
      {"abc", "a*b*c*", true},
      {"abc", "", false},
      {"file[1].txt", "file[1].*", true},
      {"x", "x?", false},
      {"über", "ÜBER", false},  // ASCII folding only
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::matchesWildcard(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
}

TEST(FileFind, DosResolutionAndRange) {
  // 15.999 seconds loses its milliseconds and falls to the even second below, 14, because DOS
  // stores seconds in steps of two.
  const TDateTime odd = platform::encodeDateTime({2024, 2, 29, 13, 14, 15, 999});
  EXPECT_DOUBLE_EQ(platform::toDosResolution(odd),
                   platform::encodeDateTime({2024, 2, 29, 13, 14, 14, 0}));
  EXPECT_TRUE(platform::inDosRange(platform::encodeDateTime({1980, 1, 1, 0, 0, 0, 0})));
  EXPECT_TRUE(platform::inDosRange(platform::encodeDateTime({2107, 12, 31, 23, 59, 58, 0})));
  EXPECT_FALSE(platform::inDosRange(platform::encodeDateTime({1979, 12, 31, 23, 59, 58, 0})));
  // A TDateTime of 0 lies in 1899, long before the 1980 start of the range.
  EXPECT_FALSE(platform::inDosRange(0));
}

}  // namespace
