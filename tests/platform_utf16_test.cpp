#include <gtest/gtest.h>

#include <string>

#include "Utf16.h"

using platform::utf16ToUtf8;
using platform::utf8ToUtf16;

TEST(Utf16, RoundTripsEveryPlane) {
  for (const std::string text : {"", "Corvina", "© École", "日本語", "owl 🦉 end"})
    EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(text)), text) << text;
  EXPECT_EQ(utf8ToUtf16("🦉"), u"\xD83E\xDD89");
}

TEST(Utf16, MalformedInputBecomesReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";                           // U+FFFD in UTF-8
  EXPECT_EQ(utf16ToUtf8(u"a\xD83E"), "a" + r);                    // lone high surrogate at the end
  EXPECT_EQ(utf16ToUtf8(u"\xDD89z"), r + "z");                    // lone low surrogate
  EXPECT_EQ(utf8ToUtf16("a\xC3"), u"a\xFFFD");                    // truncated sequence
  EXPECT_EQ(utf8ToUtf16("\xC0\xAF!"), u"\xFFFD\xFFFD!");          // overlong form
  EXPECT_EQ(utf8ToUtf16("\xED\xA0\x80"), u"\xFFFD\xFFFD\xFFFD");  // encoded surrogate
  EXPECT_EQ(utf8ToUtf16("\xFF"), u"\xFFFD");
}
