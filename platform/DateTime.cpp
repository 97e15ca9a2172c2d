/*
 * Converts between TDateTime day counts and calendar fields with integer civil-date arithmetic,
 * and bridges to the C library's local time. encodeDateTime adds a day fraction to daysFromCivil;
 * decodeDateTime rounds to the millisecond, separates whole days from the time of day and inverts
 * the day count. fromUnixTime and toUnixTime go through localtime_r and mktime, so both depend on
 * the process's time zone.
 */
#include "DateTime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {
constexpr double kMsPerDay = 86400000.0;

std::string pad(int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return buf;
}
}  // namespace

// Worked check for 1899-12-30: era 4, yoe 299, doy 304 and doe 109511 give 693899, and 693899 -
// 719468 + 25569 = 0.
int daysFromCivil(int y, int m, int d) {
  // Howard Hinnant's days_from_civil, shifted from 1970-01-01 to 1899-12-30.
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 25569;
}

TDateTime encodeDateTime(const DateTimeParts& p) {
  const double time =
      (((p.hour * 60.0 + p.minute) * 60.0 + p.second) * 1000.0 + p.millisecond) / kMsPerDay;
  return daysFromCivil(p.year, p.month, p.day) + time;
}

DateTimeParts decodeDateTime(TDateTime dt) {
  // Every later field comes from this integer millisecond count, so a value a hair below a whole
  // millisecond rounds up instead of losing it.
  long long ms = std::llround(dt * kMsPerDay);
  long long days = ms / 86400000LL;
  long long rest = ms % 86400000LL;
  // Integer division truncates toward zero, so a negative value needs a borrow: -0.25 gives ms
  // -21600000, days 0 and rest -21600000, corrected to day -1 at 18:00.
  if (rest < 0) {
    rest += 86400000LL;
    --days;
  }
  DateTimeParts p;
  // civil_from_days, from days since 1970-01-01.
  long long z = days - 25569 + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  p.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  p.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  p.year = static_cast<int>(yoe + era * 400 + (p.month <= 2));
  p.hour = static_cast<int>(rest / 3600000);
  p.minute = static_cast<int>(rest / 60000 % 60);
  p.second = static_cast<int>(rest / 1000 % 60);
  p.millisecond = static_cast<int>(rest % 1000);
  // 1899-12-30 was a Saturday.
  p.dayOfWeek = static_cast<int>(((days % 7) + 7 + 6) % 7);
  return p;
}

TDateTime fromUnixTime(std::time_t seconds, long nanoseconds) {
  std::tm tm{};
  localtime_r(&seconds, &tm);
  DateTimeParts p;
  p.year = tm.tm_year + 1900;
  p.month = tm.tm_mon + 1;
  p.day = tm.tm_mday;
  p.hour = tm.tm_hour;
  p.minute = tm.tm_min;
  p.second = tm.tm_sec;
  // Truncates to the millisecond below.
  p.millisecond = static_cast<int>(nanoseconds / 1000000);
  return encodeDateTime(p);
}

TDateTime nowLocal() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return fromUnixTime(ts.tv_sec, ts.tv_nsec);
}

std::time_t toUnixTime(TDateTime local) {
  const DateTimeParts p = decodeDateTime(local);
  std::tm tm{};
  tm.tm_year = p.year - 1900;
  tm.tm_mon = p.month - 1;
  tm.tm_mday = p.day;
  tm.tm_hour = p.hour;
  tm.tm_min = p.minute;
  tm.tm_sec = p.second;
  // -1 lets mktime decide whether daylight saving applies; milliseconds are dropped, and a skipped
  // or repeated local hour is resolved by mktime.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

long utcOffsetSeconds(std::time_t at) {
  std::tm tm{};
  localtime_r(&at, &tm);
  return tm.tm_gmtoff;
}

std::string formatDateTime(const std::string& pattern, TDateTime dt) {
  const DateTimeParts p = decodeDateTime(dt);
  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    auto starts = [&](const char* token) {
      return pattern.compare(i, std::strlen(token), token) == 0;
    };
    // Tokens are matched case-sensitively at each position; "mm" is always the month and a lone
    // letter is copied, so "hh:nn" on 0.5 gives "12:00".
    if (starts("yyyy")) {
      out += pad(p.year, 4);
      i += 4;
    } else if (starts("zzz")) {
      out += pad(p.millisecond, 3);
      i += 3;
    } else if (starts("mm")) {
      out += pad(p.month, 2);
      i += 2;
    } else if (starts("dd")) {
      out += pad(p.day, 2);
      i += 2;
    } else if (starts("hh")) {
      out += pad(p.hour, 2);
      i += 2;
    } else if (starts("nn")) {
      out += pad(p.minute, 2);
      i += 2;
    } else if (starts("ss")) {
      out += pad(p.second, 2);
      i += 2;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

}  // namespace platform
