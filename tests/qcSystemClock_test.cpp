/*
 * Tests TClock, which turns each tick into second, minute, hour and alarm callbacks. Most tests
 * give the clock a time function that returns the fixture's `now` and call TickerTimer themselves,
 * so ticks are synchronous and need no wall clock. Callbacks push labels into a shared `log`
 * vector, and the tests compare its order. The last tests use a clock with no injected time,
 * served through the message queue, and the process-wide SysClock made by qcSystemClockInit and
 * removed by qcSystemClockFinal.
 */
#include "qcSystemClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "DateTime.h"
#include "MessageQueue.h"

using namespace std::chrono_literals;

namespace {

// Builds a TDateTime from calendar fields with platform::encodeDateTime; milliseconds default to
// 0.
TDateTime at(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
  return platform::encodeDateTime({year, month, day, hour, minute, second, ms});
}

// The time-of-day form fixes one date for all tick tests, so cases only state the clock time.
TDateTime at(int hour, int minute, int second, int ms = 0) {
  return at(2017, 12, 15, hour, minute, second, ms);
}

// Sets TZ for the life of the object.
class ScopedTZ {
 public:
  // Keeps any earlier TZ, then calls tzset so the C library's local-time conversion sees the new
  // zone at once.
  explicit ScopedTZ(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTZ() {
    // An empty saved value counts as "was unset", so TZ is removed rather than set to empty.
    if (old_.empty())
      unsetenv("TZ");
    else
      setenv("TZ", old_.c_str(), 1);
    tzset();
  }

 private:
  std::string old_;
};

// A clock whose "now" the test sets, and a log of what its callbacks did.
struct ClockTest : ::testing::Test {
  // Declared before `clock` so it is initialised before the clock's constructor, which may already
  // read the time (see TimeZoneBiasIsReadAtCreation).
  TDateTime now = at(9, 0, 0, 500);
  TClock clock{[this] { return now; }};
  std::vector<std::string> log;

  TNotifyEvent note(const std::string& what) {
    return [this, what](void*) { log.push_back(what); };
  }
  // TickerTimer runs on the calling thread, so every callback has run by the time this returns.
  void tickAt(TDateTime t) {
    now = t;
    clock.TickerTimer();
  }
};

}  // namespace

TEST_F(ClockTest, OrderAtTheTopOfTheHour) {
  void* secondSender = nullptr;
  void* alarmSender = nullptr;
  // Added out of order: the kind decides the order, not the adding.
  clock.AddAlarm("Backup", 10, 0, [&](void* s) {
    alarmSender = s;
    log.push_back("alarm");
  });
  clock.AddAlarm("Later", 10, 1, note("later"));
  clock.AddOnHour(note("h1"));
  clock.AddOnMinute(note("m1"));
  clock.AddOnSecond([&](void* s) {
    secondSender = s;
    log.push_back("s1");
  });
  clock.AddOnMinute(note("m2"));
  clock.AddOnSecond(note("s2"));
  // 10:00:00.300 is second 0 of minute 0 of hour 10, so every kind fires. Each kind runs in adding
  // order: seconds, then minutes, then hours, then alarms. "Later" (10:01) does not match.
  tickAt(at(10, 0, 0, 300));
  EXPECT_EQ(log, (std::vector<std::string>{"s1", "s2", "m1", "m2", "h1", "alarm"}));
  // Second callbacks get the clock as sender. An alarm gets its TAlarm, whose Last reads 0 once it
  // has fired.
  EXPECT_EQ(secondSender, &clock);
  ASSERT_NE(alarmSender, nullptr);
  EXPECT_EQ(static_cast<TAlarm*>(alarmSender)->Name(), "Backup");
  EXPECT_EQ(static_cast<TAlarm*>(alarmSender)->Last(), 0);
}

TEST_F(ClockTest, WhatEachTickDispatches) {
  clock.AddOnSecond(note("s"));
  clock.AddOnMinute(note("m"));
  clock.AddOnHour(note("h"));
  clock.AddAlarm("ten", 10, 0, note("a"));
  struct Case {
    const char* name;
    std::vector<TDateTime> ticks;
    std::vector<std::string> expected;
  } cases[] = {
      {"plain second", {at(10, 0, 1, 300)}, {"s"}},
      {"minute", {at(10, 1, 0, 300)}, {"s", "m"}},
      {"two ticks in second 0 fire the alarm once",
       {at(10, 0, 0, 100), at(10, 0, 0, 900)},
       {"s", "m", "h", "a", "s", "m", "h"}},
      {"a skipped second 0 gives nothing", {at(9, 59, 59, 600), at(10, 0, 1, 600)}, {"s", "s"}},
  };
  // The alarm is removed and added again for each case so that its fired state from an earlier
  // case does not carry over.
  for (const auto& c : cases) {
    clock.RemoveAlarm("ten");
    clock.AddAlarm("ten", 10, 0, note("a"));
    log.clear();
    for (TDateTime t : c.ticks) tickAt(t);
    EXPECT_EQ(log, c.expected) << c.name;
  }
}

TEST_F(ClockTest, AlarmFiresOncePerDay) {
  clock.AddAlarm("daily", 10, 0, note("a"));
  // The second tick in the same minute does not repeat the alarm; the next day's tick at 10:00
  // fires it again.
  tickAt(at(2017, 12, 15, 10, 0, 0, 100));
  tickAt(at(2017, 12, 15, 10, 0, 0, 900));
  tickAt(at(2017, 12, 16, 10, 0, 0, 100));
  EXPECT_EQ(log, (std::vector<std::string>{"a", "a"}));
  // Writing Last re-arms it within the same minute.
  log.clear();
  TAlarm* alarm = nullptr;
  int probes = 0;
  clock.AddAlarm("probe", 10, 0, [&](void* s) {
    alarm = static_cast<TAlarm*>(s);
    ++probes;
  });
  tickAt(at(2017, 12, 16, 10, 0, 0, 200));
  tickAt(at(2017, 12, 16, 10, 0, 0, 250));
  ASSERT_EQ(probes, 1);
  // Writing Last re-arms the alarm, so the 10:00:00.300 tick fires it again and Last goes back to
  // 0. The daily alarm has already fired today and stays silent.
  alarm->SetLast(99);
  tickAt(at(2017, 12, 16, 10, 0, 0, 300));
  EXPECT_EQ(probes, 2);
  EXPECT_EQ(alarm->Last(), 0);
  EXPECT_TRUE(log.empty()) << "the daily alarm fired twice in one minute";
}

TEST_F(ClockTest, CallbackErrorsStayInsideTheTick) {
  clock.AddOnSecond([](void*) { throw 42; });  // not even a std::exception
  clock.AddOnSecond(note("s-after-error"));
  clock.AddOnMinute(note("m1"));
  clock.AddOnMinute([](void*) { throw std::runtime_error("minute failed"); });
  clock.AddOnMinute(note("m3"));
  clock.AddOnHour(note("h1"));
  clock.AddAlarm("first", 10, 0, [](void*) { throw std::runtime_error("alarm failed"); });
  clock.AddAlarm("second", 10, 0, note("a2"));
  // A throw, even one that is not a std::exception, is caught inside the tick. It ends the rest of
  // that kind's list ("s-after-error" and "m3" are skipped), but the next kind still runs. The
  // throwing alarm ends the whole tick.
  EXPECT_NO_THROW(tickAt(at(10, 0, 0)));
  // The raising alarm ends the tick: "second" waits for another tick in this minute.
  EXPECT_EQ(log, (std::vector<std::string>{"m1", "h1"}));
  log.clear();
  // Still second 0, so the lists run again with the same skips. "first" already counts as fired
  // despite its throw, so "second" now gets its turn.
  EXPECT_NO_THROW(tickAt(at(10, 0, 0, 500)));
  EXPECT_EQ(log, (std::vector<std::string>{"m1", "h1", "a2"}));
}

TEST_F(ClockTest, ListsChangedDuringAPass) {
  TClock::TEventId second = 0, third = 0;
  clock.AddOnSecond([&](void*) {
    log.push_back("first");
    clock.RemoveEvent(second);  // one later in the list
    clock.AddOnSecond(note("added"));
  });
  second = clock.AddOnSecond(note("second"));
  third = clock.AddOnSecond([&](void*) {
    log.push_back("third");
    clock.RemoveEvent(third);  // itself
  });
  // The first callback removes "second" before it runs and appends "added", which runs in the same
  // pass. "third" runs, then removes itself.
  tickAt(at(10, 0, 1));
  EXPECT_EQ(log, (std::vector<std::string>{"first", "third", "added"}));

  // A null event is not added and gets id 0. Removing id 0 or an unknown id has no effect.
  EXPECT_EQ(clock.AddOnMinute(nullptr), 0u);
  clock.RemoveEvent(0);
  clock.RemoveEvent(12345);
  log.clear();
  tickAt(at(10, 0, 2));
  // The list is now first, added, plus the "added" appended during this pass, which also runs.
  EXPECT_EQ(log, (std::vector<std::string>{"first", "added", "added"}));
}

TEST_F(ClockTest, AddAlarmIgnoresBadArgumentsAndDuplicateNames) {
  struct Case {
    const char* name;
    uint16_t hour, minute;
    bool withEvent;
    size_t count;
  } cases[] = {
      {"Backup", 10, 0, true, 1},    {"BACKUP", 11, 0, true, 1},   {"Hour24", 24, 0, true, 1},
      {"Minute60", 10, 60, true, 1}, {"NoEvent", 10, 0, false, 1}, {"Last", 23, 59, true, 2},
  };
  for (const auto& c : cases) {
    // Alarm names match without regard to case, so "BACKUP" is a duplicate. Hour 24, minute 60 and
    // a null event are rejected. Only "Last" (23:59) is added.
    clock.AddAlarm(c.name, c.hour, c.minute, c.withEvent ? note(c.name) : nullptr);
    EXPECT_EQ(clock.AlarmCount(), c.count) << c.name;
  }
  tickAt(at(10, 0, 0));
  // Nothing fires at 11:00, which shows that the rejected "BACKUP" did not replace the 10:00
  // "Backup".
  tickAt(at(11, 0, 0));
  EXPECT_EQ(log, (std::vector<std::string>{"Backup"})) << "the first Backup keeps its time";

  clock.RemoveAlarm("nothing");
  EXPECT_EQ(clock.AlarmCount(), 2u);
  // Removal also ignores case: "backup" removes "Backup".
  clock.RemoveAlarm("backup");
  EXPECT_EQ(clock.AlarmCount(), 1u);
  clock.ClearAlarms();
  EXPECT_EQ(clock.AlarmCount(), 0u);
}

TEST_F(ClockTest, AlarmMayRemoveItselfAndTriggerAgain) {
  int calls = 0;
  clock.AddAlarm("once", 10, 0, [&](void* s) {
    // Trigger calls the callback again from inside its own call (calls reaches 2). Each call
    // removes the alarm, so the second RemoveAlarm finds no alarm and changes nothing.
    if (++calls == 1) static_cast<TAlarm*>(s)->Trigger();  // the alarm's lock is re-entrant
    clock.RemoveAlarm("once");
  });
  tickAt(at(10, 0, 0));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(clock.AlarmCount(), 0u);
}

TEST_F(ClockTest, StartOfYearAndMonth) {
  // The cases cover the first of a month, the last second of a year, the end of March, and a leap
  // day whose next month is March.
  struct Case {
    TDateTime dt, thisYear, nextYear, thisMonth, nextMonth;
  } cases[] = {
      {at(2017, 12, 1, 0, 0, 0), at(2017, 1, 1, 0, 0, 0), at(2018, 1, 1, 0, 0, 0),
       at(2017, 12, 1, 0, 0, 0), at(2018, 1, 1, 0, 0, 0)},
      {at(2017, 12, 31, 23, 59, 59), at(2017, 1, 1, 0, 0, 0), at(2018, 1, 1, 0, 0, 0),
       at(2017, 12, 1, 0, 0, 0), at(2018, 1, 1, 0, 0, 0)},
      {at(2017, 3, 31, 12, 0, 0), at(2017, 1, 1, 0, 0, 0), at(2018, 1, 1, 0, 0, 0),
       at(2017, 3, 1, 0, 0, 0), at(2017, 4, 1, 0, 0, 0)},
      {at(2016, 2, 29, 8, 0, 0), at(2016, 1, 1, 0, 0, 0), at(2017, 1, 1, 0, 0, 0),
       at(2016, 2, 1, 0, 0, 0), at(2016, 3, 1, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    clock.SetDT(c.dt);
    const std::string when = platform::formatDateTime("yyyy-mm-dd hh:nn:ss", c.dt);
    EXPECT_EQ(clock.StartThisYear(), c.thisYear) << when;
    EXPECT_EQ(clock.StartNextYear(), c.nextYear) << when;
    EXPECT_EQ(clock.StartThisMonth(), c.thisMonth) << when;
    EXPECT_EQ(clock.StartNextMonth(), c.nextMonth) << when;
  }
}

TEST_F(ClockTest, SetTimeHoldsUntilTheNextTick) {
  // SetDT and SetUTC replace the stored values, and the accessors read them back. The next tick
  // reloads local time from the time function.
  clock.SetDT(at(2017, 3, 31, 14, 25, 0));
  EXPECT_DOUBLE_EQ(clock.DT(), at(2017, 3, 31, 14, 25, 0));
  EXPECT_EQ(clock.Year(), 2017);
  EXPECT_EQ(clock.Month(), 3);
  EXPECT_EQ(clock.Day(), 31);
  EXPECT_EQ(clock.Hour(), 14);
  EXPECT_EQ(clock.Minute(), 25);
  clock.SetUTC(at(2000, 1, 1, 0, 0, 0));
  EXPECT_DOUBLE_EQ(clock.UTC(), at(2000, 1, 1, 0, 0, 0));
  tickAt(at(11, 12, 13));
  EXPECT_NEAR(clock.DT(), at(11, 12, 13), 1e-9);
}

TEST(Clock, TimeZoneBiasIsReadAtCreation) {
  struct Case {
    const char* tz;
    int32_t minutes;
  } cases[] = {{"AEST-10", 600}, {"EST5", -300}, {"UTC0", 0}, {"IST-5:30", 330}};
  for (const auto& c : cases) {
    ScopedTZ tz(c.tz);
    TDateTime now = at(10, 0, 0);
    TClock clock([&] { return now; });
    EXPECT_EQ(clock.TZBmin(), c.minutes) << c.tz;
    EXPECT_NEAR(clock.UTC(), clock.DT() - c.minutes / 1440.0, 1e-9) << c.tz;
    EXPECT_NEAR(clock.DT(), now, 1e-9) << c.tz;
  }
  // Read once: a later change of zone does not move an existing clock.
  ScopedTZ tz("AEST-10");
  TClock clock;
  ScopedTZ other("EST5");
  // The clock made under AEST keeps 600 after TZ changes to EST5.
  EXPECT_EQ(clock.TZBmin(), 600);
}

TEST(Clock, TicksOnItsOwnThreadWhileItDispatches) {
  // Drains queued messages so that only this clock's ticks are dispatched below.
  while (platform::peekMessage()) {
  }
  TClock clock;
  std::thread::id tickedOn;
  clock.AddOnSecond([&](void*) { tickedOn = std::this_thread::get_id(); });
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (tickedOn == std::thread::id() && std::chrono::steady_clock::now() < end) {
    if (auto m = platform::waitMessage(100ms)) m->dispatch();
  }
  // The second callback runs on the thread that dispatches the queue's messages, here the test
  // thread. DT then lies within 5 seconds (5/86400 day) of local now.
  EXPECT_EQ(tickedOn, std::this_thread::get_id());
  EXPECT_NEAR(clock.DT(), platform::nowLocal(), 5.0 / 86400);
}

TEST(Clock, SysClockInitAndFinal) {
  // Final with no clock leaves SysClock null. A repeated Init keeps the same instance, and Init
  // after Final makes a new one.
  qcSystemClockFinal();
  EXPECT_EQ(SysClock, nullptr);
  qcSystemClockInit();
  ASSERT_NE(SysClock, nullptr);
  TClock* first = SysClock;
  qcSystemClockInit();
  EXPECT_EQ(SysClock, first);
  qcSystemClockFinal();
  EXPECT_EQ(SysClock, nullptr);
  qcSystemClockInit();
  EXPECT_NE(SysClock, nullptr);
  qcSystemClockFinal();
}
