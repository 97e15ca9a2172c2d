/*
 * Exercises two keyed lists: one of integers and one of strings compared without case, each entry
 * carrying an integer reference. Adding a key that is already present keeps its first position,
 * and for strings its first spelling, but replaces its reference. Lookups of absent keys return a
 * default reference that can be set. Each list converts to and from comma text, which holds keys
 * only, and a value list of key=ref pairs. Every reader empties the list first, drops malformed
 * items and merges duplicates.
 */
#include <gtest/gtest.h>

#include "qcClasses.h"

TEST(TIntegerList, AddKeepsFirstPositionAndReplacesRef) {
  TIntegerList l;
  // An Add without a reference stores 0, as Ref(3) shows below.
  l.Add(7, 1);
  l.Add(3);
  // Re-adding 7 keeps it at index 0 and replaces its reference 1 with 9, so the count stays two.
  l.Add(7, 9);
  EXPECT_EQ(l.Count(), 2);
  EXPECT_EQ(l.Val(0), 7);
  EXPECT_EQ(l.Ref(7), 9);
  EXPECT_EQ(l.Ref(3), 0);
  EXPECT_TRUE(l.InList(3));
  EXPECT_FALSE(l.InList(4));
  // An absent key yields -1 until SetDefaultRef changes the fallback.
  EXPECT_EQ(l.Ref(4), -1);
  l.SetDefaultRef(-5);
  EXPECT_EQ(l.Ref(4), -5);
  // Any index outside 0..Count()-1 yields 0 rather than failing.
  for (int i : {-1, 2, 1000}) EXPECT_EQ(l.Val(i), 0) << i;
  l.Clear();
  EXPECT_EQ(l.Count(), 0);
  EXPECT_EQ(l.CommaText(), "");
  EXPECT_EQ(l.ValueList(), "");
}

TEST(TIntegerList, TextForms) {
  TIntegerList l;
  for (int v : {4, 8, 15}) l.Add(v);
  EXPECT_EQ(l.CommaText(), "4,8,15");
  l.Add(8, 2);
  EXPECT_EQ(l.ValueList(), "4=0,8=2,15=0");

  TIntegerList back;
  back.SetValueList(l.ValueList());
  EXPECT_EQ(back.ValueList(), "4=0,8=2,15=0");
  back.SetCommaText(l.CommaText());
  EXPECT_EQ(back.ValueList(), "4=0,8=0,15=0");  // comma text carries no references
}

TEST(TIntegerList, ReadingTexts) {
  struct Case {
    const char* text;
    bool valueList;
    const char* expected;  // ValueList after reading
  } cases[] = {
      {"12, x , -3", false, "12=0,-3=0"},
      {"3,5,3", false, "3=0,5=0"},
      {" \"7\" , 2147483648, $10,", false, "7=0,16=0"},
      {"", false, ""},
      {"1=2, 3=x, 4, y=5, 6=-7, 8==9", true, "1=2,6=-7"},
      {"1=2,1=5", true, "1=5"},
  };
  // Items that are not whole integers ("x", "4" without a reference, "y=5", "8==9") are dropped,
  // and so are values beyond 32 bits. Quotes and spaces are stripped, and a "$" prefix reads as
  // hexadecimal, so "$10" gives 16. A duplicate keeps its first position and, in a value list,
  // takes its last reference.
  for (const auto& c : cases) {
    TIntegerList l;
    l.Add(99, 99);  // every setter empties the list first
    c.valueList ? l.SetValueList(c.text) : l.SetCommaText(c.text);
    EXPECT_EQ(l.ValueList(), c.expected) << c.text;
  }
}

TEST(TIntegerList, MergeAddsInOrderWithRefs) {
  TIntegerList a, b;
  a.SetValueList("1=1,2=2");
  b.SetValueList("3=30,1=10");
  // b's entries are added in b's order. Key 1 already present takes reference 10, and 3 is
  // appended with 30.
  a.Merge(b);
  EXPECT_EQ(a.ValueList(), "1=10,2=2,3=30");
  // Merging a list into itself finds every key already there, so nothing changes.
  a.Merge(a);
  EXPECT_EQ(a.ValueList(), "1=10,2=2,3=30");
}

TEST(TStringRefList, IgnoresCaseAndKeepsFirstSpelling) {
  TStringRefList l;
  l.Add("Maths", 1);
  l.Add("Music", 2);
  // "MATHS" matches "Maths", so the count stays two, the spelling stays "Maths" and the reference
  // becomes 7.
  l.Add("MATHS", 7);
  EXPECT_EQ(l.Count(), 2);
  EXPECT_EQ(l.Val(0), "Maths");
  EXPECT_EQ(l.Ref("maths"), 7);
  EXPECT_EQ(l.Ref("Art"), -1);
  l.SetDefaultRef(0);
  EXPECT_EQ(l.Ref("Art"), 0);
  // Comma text quotes every string, and the value list quotes the key before its reference.
  EXPECT_EQ(l.CommaText(), "\"Maths\",\"Music\"");
  EXPECT_EQ(l.ValueList(), "\"Maths\"=7,\"Music\"=2");
  EXPECT_EQ(l.Val(-1), "");
  EXPECT_EQ(l.Val(l.Count()), "");
}

TEST(TStringRefList, ReadingCommaTextUsesDefaultRef) {
  struct Case {
    const char* text;
    const char* expected;  // ValueList after reading, DefaultRef 5
  } cases[] = {
      {"\"Maths\",\"Music\"", "\"Maths\"=5,\"Music\"=5"},
      {"Maths, music ,MATHS", "\"Maths\"=5,\"music\"=5"},
      {"\"  padded  \",\"\",\"   \"", "\"padded\"=5"},
      {"\"\"\"twice\"\"\"", "\"twice\"=5"},  // one more level of quotes comes off
      {"\"Say \"\"hi\"\" now\"", "\"Say \"\"hi\"\" now\"=5"},
  };
  // Each item read takes the default reference 5; the old entry is gone. Matching without case
  // keeps the first spelling, so "music" stays lower case. Blank items are dropped, and a quote
  // inside a kept string is doubled again by ValueList.
  for (const auto& c : cases) {
    TStringRefList l;
    l.SetDefaultRef(5);
    l.Add("old", 1);
    l.SetCommaText(c.text);
    EXPECT_EQ(l.ValueList(), c.expected) << c.text;
  }
}

TEST(TStringRefList, ValueListRoundTrips) {
  TStringRefList l;
  for (const char* s : {"Maths", "Social studies", "a=b", "Say \"hi\"", "x,y"})
    l.Add(s, l.Count() * 10 - 3);
  TStringRefList back;
  back.SetValueList(l.ValueList());
  // The round trip has to survive '=', quotes, commas and spaces inside the strings.
  EXPECT_EQ(back.ValueList(), l.ValueList());
  EXPECT_EQ(back.Ref("A=B"), 17);

  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"Art=4, \"Drama\" =5, Music=x, =3, \"\"=2, Dance", "\"Art\"=4"},
      {"Art=4,ART=6", "\"Art\"=6"},
  };
  // Entries with a non-integer reference, an empty name, no '=', or a space between a quoted name
  // and '=' are dropped. A repeated name keeps its first spelling with its last reference.
  for (const auto& c : cases) {
    back.SetValueList(c.text);
    EXPECT_EQ(back.ValueList(), c.expected) << c.text;
  }
}
