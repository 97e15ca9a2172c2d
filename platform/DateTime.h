// Date-times as the units hold them: a TDateTime is a double of days since
// 1899-12-30 00:00, the fraction being the time of day, in local time unless a
// name says UTC. This layer converts between that form, the C library's local
// time and calendar fields.
//
// Thread-safety: pure functions, except nowLocal(), which reads the clock.
#pragma once

#include <ctime>
#include <string>

using TDateTime = double;

namespace platform {

struct DateTimeParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  int dayOfWeek = 0;  // 0 = Sunday; filled by decodeDateTime
};

// Days from 1899-12-30 to the given calendar date (proleptic Gregorian).
int daysFromCivil(int year, int month, int day);
TDateTime encodeDateTime(const DateTimeParts& p);
// Splits a non-negative date-time into its fields, rounding to the millisecond.
DateTimeParts decodeDateTime(TDateTime dt);

// The machine's local time now, to the millisecond.
TDateTime nowLocal();
// Local date-time of a moment given in seconds (and nanoseconds) since the epoch.
TDateTime fromUnixTime(std::time_t seconds, long nanoseconds = 0);
// The moment (seconds since the epoch) that a local date-time stands for.
std::time_t toUnixTime(TDateTime local);
// Seconds local time is ahead of UTC at the given moment.
long utcOffsetSeconds(std::time_t at);

// Formats with the runtime library's pattern letters: yyyy, mm (month), dd,
// hh, nn (minute), ss, zzz (milliseconds); everything else is copied.
std::string formatDateTime(const std::string& pattern, TDateTime dt);

}  // namespace platform
