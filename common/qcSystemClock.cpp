/*
 * Turns a repeating one-second timer into three callback lists and a set of daily alarms, and
 * keeps the time as UTC plus a bias read once at construction. Each tick re-reads the clock source
 * and runs the second list; a tick whose second is 0 also runs the minute list, then the hour list
 * at minute 0, then the alarms. A removal during a pass only blanks its entry, and the outermost
 * pass compacts the lists afterwards.
 */
#include "qcSystemClock.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "Text.h"

using platform::DateTimeParts;
using platform::decodeDateTime;
using platform::encodeDateTime;

TClock* SysClock = nullptr;

namespace {

std::unique_ptr<TClock> gSysClock;

constexpr std::chrono::milliseconds kTickInterval{1000};

TDateTime midnight(int aYear, int aMonth) {
  DateTimeParts p;
  p.year = aYear;
  p.month = aMonth;
  p.day = 1;
  return encodeDateTime(p);
}

}  // namespace

// ---------------------------------------------------------------- TAlarm

TAlarm::TAlarm(const std::string& aName, uint16_t aHour, uint16_t aMinute, TNotifyEvent aCallback)
    : zName(aName), zMinute(aMinute), zHour(aHour), zOnAlarm(std::move(aCallback)) {}

void TAlarm::Trigger() {
  // The lock is recursive, so a callback that triggers this same alarm again on this thread does
  // not deadlock.
  std::lock_guard<std::recursive_mutex> lock(zAlarmCS);
  if (zOnAlarm) zOnAlarm(this);
}

// Only zLast changes; xxDue skips the alarm only when zLastDay also equals the tick's day.
void TAlarm::SetLast(uint16_t aValue) { zLast = aValue; }

bool TAlarm::xxDue(int aDay, uint16_t aHour, uint16_t aMinute) {
  if (zHour != aHour || zMinute != aMinute) return false;
  // The day counts too, so that the alarm fires again tomorrow; two ticks in
  // the same minute still fire it once.
  if (zLast == aMinute && zLastDay == aDay) return false;
  // Alarm at 07:30: the tick at 07:30:00 on day N fires and records (30, N); another tick in that
  // minute returns false, and 07:30 on day N+1 fires again.
  zLast = aMinute;
  zLastDay = aDay;
  return true;
}

// ---------------------------------------------------------------- TClock

TClock::TClock(TNowFunc aNow) : zNow(std::move(aNow)) {
  // utcOffsetSeconds gives seconds ahead of UTC, so UTC+1 (3600 s) yields zTZB = -1/24 day, and
  // DT() = zUTC - zTZB adds the hour back; the bias is read only here.
  zTZB = -static_cast<double>(platform::utcOffsetSeconds(std::time(nullptr))) / 86400.0;
  zUTC = zNow() + zTZB;
  // The ticker starts last so that the first tick finds zNow and zTZB already set.
  zTicker = std::make_unique<platform::Timer>([this] { TickerTimer(); }, kTickInterval, true);
}

TClock::~TClock() { zTicker.reset(); }

TClock::TEventId TClock::xxAdd(TEventList& aList, TNotifyEvent aEvent) {
  if (!aEvent) return 0;
  // Pre-increment keeps 0 free to mean that nothing was added.
  aList.push_back({++zLastId, std::move(aEvent)});
  return zLastId;
}

TClock::TEventId TClock::AddOnSecond(TNotifyEvent aEvent) {
  return xxAdd(zOnSecond, std::move(aEvent));
}

TClock::TEventId TClock::AddOnMinute(TNotifyEvent aEvent) {
  return xxAdd(zOnMinute, std::move(aEvent));
}

TClock::TEventId TClock::AddOnHour(TNotifyEvent aEvent) {
  return xxAdd(zOnHour, std::move(aEvent));
}

void TClock::RemoveEvent(TEventId aId) {
  if (aId == 0) return;
  for (TEventList* list : {&zOnSecond, &zOnMinute, &zOnHour}) {
    for (TEventEntry& e : *list) {
      if (e.id != aId) continue;
      // A pass under way walks the lists by index: empty the entry now and
      // drop it once the pass is over.
      e.id = 0;
      e.event = nullptr;
      zRemoved = true;
    }
  }
  // Outside any pass, the blanked entries are dropped at once.
  if (zFiring == 0) xxCompact();
}

void TClock::xxCompact() {
  if (!zRemoved) return;
  for (TEventList* list : {&zOnSecond, &zOnMinute, &zOnHour}) {
    std::erase_if(*list, [](const TEventEntry& e) { return e.id == 0; });
  }
  zRemoved = false;
}

void TClock::AddAlarm(const std::string& aName, uint16_t aHour, uint16_t aMinute,
                      TNotifyEvent aEvent) {
  if (!aEvent || aHour > 23 || aMinute > 59) return;
  for (const auto& a : zAlarms) {
    if (platform::sameText(a->Name(), aName)) return;
  }
  zAlarms.push_back(std::make_shared<TAlarm>(aName, aHour, aMinute, std::move(aEvent)));
}

void TClock::RemoveAlarm(const std::string& aName) {
  std::erase_if(zAlarms, [&](const auto& a) { return platform::sameText(a->Name(), aName); });
}

void TClock::ClearAlarms() { zAlarms.clear(); }

// With zTZB = -1/24 this gives -lround(-60) = 60 minutes.
int32_t TClock::TZBmin() const { return -static_cast<int32_t>(std::lround(1440.0 * zTZB)); }

uint16_t TClock::Year() const { return static_cast<uint16_t>(decodeDateTime(DT()).year); }
uint16_t TClock::Month() const { return static_cast<uint16_t>(decodeDateTime(DT()).month); }
uint16_t TClock::Day() const { return static_cast<uint16_t>(decodeDateTime(DT()).day); }
uint16_t TClock::Hour() const { return static_cast<uint16_t>(decodeDateTime(DT()).hour); }
uint16_t TClock::Minute() const { return static_cast<uint16_t>(decodeDateTime(DT()).minute); }

TDateTime TClock::StartThisYear() const { return midnight(Year(), 1); }

TDateTime TClock::StartNextYear() const { return midnight(Year() + 1, 1); }

TDateTime TClock::StartThisMonth() const {
  const DateTimeParts p = decodeDateTime(DT());
  return midnight(p.year, p.month);
}

TDateTime TClock::StartNextMonth() const {
  const DateTimeParts p = decodeDateTime(DT());
  // December rolls over: a DT in December 2024 gives 1 January 2025.
  return p.month == 12 ? midnight(p.year + 1, 1) : midnight(p.year, p.month + 1);
}

void TClock::TickerTimer() {
  try {
    SetDT(zNow());
    const DateTimeParts p = decodeDateTime(DT());
    zUTC = zNow() + zTZB;
    FireEvents(zOnSecond);
    if (p.second != 0) return;
    FireEvents(zOnMinute);
    if (p.minute == 0) FireEvents(zOnHour);
    // daysFromCivil gives each date its own day number, which xxDue compares so that an alarm
    // fires once per day.
    xxFireAlarms(platform::daysFromCivil(p.year, p.month, p.day), p.hour, p.minute);
  } catch (...) {
    // A failing callback or alarm ends this tick; the next one runs as usual.
  }
}

void TClock::FireEvents(TEventList& aList) {
  ++zFiring;
  try {
    // The length is read afresh each time: a callback added during the pass
    // runs in it too. The first error ends the pass for this list.
    for (size_t i = 0; i < aList.size(); ++i) {
      // The function is copied before the call, so it stays alive if the callback removes its own
      // entry or if an addition reallocates the list.
      const TNotifyEvent event = aList[i].event;
      if (event) event(this);
    }
  } catch (...) {
  }
  // Only the outermost pass compacts, so a nested pass never sees the indices shift.
  if (--zFiring == 0) xxCompact();
}

void TClock::xxFireAlarms(int aDay, uint16_t aHour, uint16_t aMinute) {
  // A callback may add or remove alarms: walk a copy, skipping those removed.
  const std::vector<std::shared_ptr<TAlarm>> alarms = zAlarms;
  for (const auto& a : alarms) {
    // Skips alarms that an earlier callback removed. Alarms added during this pass are not in the
    // copy, and the copy's shared_ptr keeps a removed alarm alive until the walk ends.
    if (std::find(zAlarms.begin(), zAlarms.end(), a) == zAlarms.end()) continue;
    if (a->xxDue(aDay, aHour, aMinute)) a->Trigger();
  }
}

// ---------------------------------------------------------------- SysClock

void qcSystemClockInit() {
  if (gSysClock) return;
  gSysClock = std::make_unique<TClock>();
  SysClock = gSysClock.get();
}

void qcSystemClockFinal() {
  // The observer is cleared before the clock is freed.
  SysClock = nullptr;
  gSysClock.reset();
}
