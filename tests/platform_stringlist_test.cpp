#include <gtest/gtest.h>

#include "StringList.h"

using namespace platform;
using Items = std::vector<std::string>;

TEST(StringList, SplitCommaText) {
  struct Case {
    const char* text;
    Items items;
  } cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"a,b,c", {"a", "b", "c"}},
      {" a , b ,c", {"a", "b", "c"}},
      {"a b\tc\x1e"
       "d",
       {"a", "b", "c", "d"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {"a, ", {"a"}},  // blanks after the last comma: no final item
      {"\"x y\",z", {"x y", "z"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"\"ab\"cd,e", {"ab", "cd", "e"}},  // text after the closing quote is the next item
      {"\"open", {"open"}},
      {"a\0b"
       "c",
       {"a"}},  // read as text: ends at the NUL in this literal
  };
  for (const auto& c : cases) EXPECT_EQ(splitCommaText(c.text), c.items) << c.text;
  // A NUL inside the text separates like a blank rather than hanging.
  EXPECT_EQ(splitCommaText(std::string_view("a\0b", 3)), (Items{"a", "b"}));
}

TEST(StringList, StrictSplitSeparatesAtTheDelimiterOnly) {
  EXPECT_EQ(splitDelimited(" a b\x1e c,d\x1e", '\x1e', true), (Items{" a b", " c,d", ""}));
  EXPECT_EQ(splitDelimited("\"q\x1er\"\x1es", '\x1e', true), (Items{"q\x1er", "s"}));
}

TEST(StringList, JoinQuotesWhatSplittingWouldChange) {
  const Items items{"dewey", "two words", "a,b", "say \"hi\"", "", "tab\there", "é"};
  const std::string text = joinCommaText(items);
  EXPECT_EQ(text, "dewey,\"two words\",\"a,b\",\"say \"\"hi\"\"\",\"\",\"tab\there\",é");
  EXPECT_EQ(splitCommaText(text), items);
  // Joined with another delimiter, commas are still quoted: comma text reads it back.
  EXPECT_EQ(splitCommaText(joinDelimited(items, '\x1e')), items);
}

TEST(StringList, QuoteAndDequote) {
  EXPECT_EQ(quoteText("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(dequoteText("\"a\"\"b\""), "a\"b");
  EXPECT_EQ(dequoteText("plain"), "plain");
}

TEST(StringList, LooksUpIgnoringCase) {
  StringList l;
  l.setCommaText("title,Author,title");
  EXPECT_EQ(l.count(), 3u);  // duplicates are kept
  EXPECT_EQ(l.indexOf("AUTHOR"), 1);
  EXPECT_EQ(l.indexOf("TITLE"), 0);
  EXPECT_FALSE(l.contains("gmd"));
  EXPECT_EQ(l.commaText(), "title,Author,title");
}
