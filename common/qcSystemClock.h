// The system clock: a one-second ticker turned into notifications every
// second, at the start of every minute and of every hour, and into named
// alarms for an hour and minute of the day; it also offers the local date and
// time, its UTC counterpart and the local time-zone offset. The process-wide
// SysClock is created by qcSystemClockInit() on the calling thread (the main
// thread) and freed by qcSystemClockFinal(), after the units that use it.
//
// Thread-safety: a TClock ticks through the message queue of the thread that
// created it, so its callbacks and alarms run on that thread, one after
// another, and only while that thread dispatches messages. Its lists are
// changed on that thread only. TAlarm::Trigger holds the alarm's own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DateTime.h"
#include "MessageQueue.h"

// A notification callback, called with the object that sends it.
using TNotifyEvent = std::function<void(void* Sender)>;

// One named alarm, for an hour and minute of the day.
class TAlarm {
 public:
  TAlarm(const std::string& aName, uint16_t aHour, uint16_t aMinute, TNotifyEvent aCallback);
  TAlarm(const TAlarm&) = delete;
  TAlarm& operator=(const TAlarm&) = delete;

  // Calls the callback with the alarm as sender, one call at a time; the
  // callback's error passes on to the caller.
  void Trigger();

  const std::string& Name() const { return zName; }
  // The minute (0..59) at which the alarm last fired; 99 means never.
  uint16_t Last() const { return zLast; }
  // Writing Last re-arms the alarm (any value but its minute) or holds it.
  void SetLast(uint16_t aValue);
  uint16_t Minute() const { return zMinute; }
  uint16_t Hour() const { return zHour; }

 private:
  friend class TClock;
  // True when the alarm is due on a tick at the given day and time; marks it
  // fired. It fires once per day at its hour and minute.
  bool xxDue(int aDay, uint16_t aHour, uint16_t aMinute);

  std::recursive_mutex zAlarmCS;
  std::string zName;
  uint16_t zLast = 99;
  uint16_t zMinute;
  uint16_t zHour;
  int zLastDay = -1;  // the day of the last firing, or -1
  TNotifyEvent zOnAlarm;
};

class TClock {
 public:
  // The source of the machine's local time; replaceable for tests.
  using TNowFunc = std::function<TDateTime()>;
  // Identifies a callback added with AddOnSecond, AddOnMinute or AddOnHour;
  // 0 when nothing was added.
  using TEventId = uint64_t;

  // Reads the time-zone bias once, sets the time to aNow() and starts ticking
  // every second on the calling thread.
  explicit TClock(TNowFunc aNow = platform::nowLocal);
  ~TClock();
  TClock(const TClock&) = delete;
  TClock& operator=(const TClock&) = delete;

  // Append to the matching list; an empty callback is ignored. The same
  // callback added twice runs twice.
  TEventId AddOnSecond(TNotifyEvent aEvent);
  TEventId AddOnMinute(TNotifyEvent aEvent);
  TEventId AddOnHour(TNotifyEvent aEvent);
  // Removes one added callback, for objects that go before the clock does;
  // an unknown id changes nothing. Safe from within a callback.
  void RemoveEvent(TEventId aId);

  // Adds an alarm unless the callback is empty, the hour is above 23, the
  // minute above 59, or an alarm of that name (any case) exists.
  void AddAlarm(const std::string& aName, uint16_t aHour, uint16_t aMinute, TNotifyEvent aEvent);
  // Removes every alarm of that name (any case).
  void RemoveAlarm(const std::string& aName);
  void ClearAlarms();
  size_t AlarmCount() const { return zAlarms.size(); }

  // Local time (set until the next tick), UTC, and minutes local time is
  // ahead of UTC.
  TDateTime DT() const { return zUTC - zTZB; }
  void SetDT(TDateTime aValue) { zUTC = aValue + zTZB; }
  TDateTime UTC() const { return zUTC; }
  void SetUTC(TDateTime aValue) { zUTC = aValue; }
  int32_t TZBmin() const;
  uint16_t Year() const;
  uint16_t Month() const;
  uint16_t Day() const;
  uint16_t Hour() const;
  uint16_t Minute() const;

  // Midnight of 1 January of DT's year or the next, of the first day of DT's
  // month or the next.
  TDateTime StartThisYear() const;
  TDateTime StartNextYear() const;
  TDateTime StartThisMonth() const;
  TDateTime StartNextMonth() const;

  // One tick: the ticker calls it every second. Errors of callbacks never
  // leave it.
  void TickerTimer();

 private:
  struct TEventEntry {
    TEventId id;
    TNotifyEvent event;
  };
  using TEventList = std::vector<TEventEntry>;

  TEventId xxAdd(TEventList& aList, TNotifyEvent aEvent);
  void FireEvents(TEventList& aList);
  void xxFireAlarms(int aDay, uint16_t aHour, uint16_t aMinute);
  void xxCompact();

  TNowFunc zNow;
  TDateTime zTZB;
  TDateTime zUTC;
  std::vector<std::shared_ptr<TAlarm>> zAlarms;
  TEventList zOnMinute;
  TEventList zOnSecond;
  TEventList zOnHour;
  TEventId zLastId = 0;
  int zFiring = 0;        // depth of list passes under way
  bool zRemoved = false;  // entries were emptied during a pass
  std::unique_ptr<platform::Timer> zTicker;
};

extern TClock* SysClock;

// Creates SysClock on the calling thread, unless it exists.
void qcSystemClockInit();
// Frees SysClock.
void qcSystemClockFinal();
