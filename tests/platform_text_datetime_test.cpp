/*
 * Tests the ASCII text helpers, the checked integer parsing, and the date-time functions. The
 * date-time functions count whole days from day 0 as TDateTime does and follow the TZ variable for
 * local time.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "DateTime.h"
#include "Text.h"

using namespace platform;

TEST(Text, TrimAndFold) {
  EXPECT_EQ(trim("\t  a b \r\n"), "a b");
  // Control bytes count as blanks here, not just space and tab.
  EXPECT_EQ(trimView("\x01 a b \x1f"), "a b");
  EXPECT_EQ(trimView(" \t "), "");
  EXPECT_EQ(trimLeft("  a "), "a ");
  EXPECT_EQ(trimRight("  a "), "  a");
  // Only ASCII letters change case; the bytes of é and É pass through unchanged.
  EXPECT_EQ(upperAscii("aZé-x"), "AZé-X");
  EXPECT_EQ(lowerAscii("AZÉ-X"), "azÉ-x");
  EXPECT_TRUE(sameText("Title", "tITLE"));
  EXPECT_FALSE(sameText("Title", "Titles"));
}

TEST(Text, IntegerConversions) {
  struct Case {
    const char* text;
    std::optional<int32_t> value;
  } cases[] = {
      {"12", 12},         {"-12", -12},
      {"+7", 7},          {"  7", 7},
      {"7 ", {}},         {"", {}},
      {"-", {}},          {"abc", {}},
      {"$1F", 31},        {"0x10", 16},
      {"x10", 16},        {"2147483647", 2147483647},
      {"2147483648", {}}, {"-2147483648", INT32_MIN},
      {"1.5", {}},
  };
  // Parsing accepts a leading sign or leading blanks, and $, 0x or x for hex. It rejects trailing
  // blanks, fractions and values outside int32.
  for (const auto& c : cases) EXPECT_EQ(toInt32(c.text), c.value) << c.text;
  EXPECT_EQ(toInt64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(toInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(toInt64("9223372036854775808"), std::nullopt);
  EXPECT_EQ(toInt32Def("q", 15), 15);
}

TEST(DateTime, EncodeDecodeRoundTrip) {
  EXPECT_EQ(daysFromCivil(1899, 12, 30), 0);
  EXPECT_EQ(daysFromCivil(1900, 1, 1), 2);
  EXPECT_EQ(daysFromCivil(2017, 7, 23), 42939);
  DateTimeParts p{2017, 7, 23, 14, 5, 9, 123};
  const TDateTime dt = encodeDateTime(p);
  const DateTimeParts q = decodeDateTime(dt);
  EXPECT_EQ(q.year, 2017);
  EXPECT_EQ(q.month, 7);
  EXPECT_EQ(q.day, 23);
  EXPECT_EQ(q.hour, 14);
  EXPECT_EQ(q.minute, 5);
  EXPECT_EQ(q.second, 9);
  EXPECT_EQ(q.millisecond, 123);
  EXPECT_EQ(q.dayOfWeek, 0);  // a Sunday
  EXPECT_EQ(formatDateTime("yyyy mm dd hh:nn:ss.zzz ", dt), "2017 07 23 14:05:09.123 ");
}

TEST(DateTime, LocalTimeFollowsTZ) {
  setenv("TZ", "AEST-10", 1);
  tzset();
  const std::time_t t = 1500000000;  // 2017-07-14 02:40:00 UTC
  const TDateTime local = fromUnixTime(t);
  EXPECT_EQ(formatDateTime("yyyy-mm-dd hh:nn", local), "2017-07-14 12:40");
  // The round trip shows that toUnixTime undoes the same 36000-second offset that fromUnixTime
  // applied.
  EXPECT_EQ(toUnixTime(local), t);
  EXPECT_EQ(utcOffsetSeconds(t), 36000);
  // TZ is cleared again so later tests use the default zone.
  unsetenv("TZ");
  tzset();
}
