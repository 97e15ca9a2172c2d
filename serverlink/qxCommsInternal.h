// Helpers shared by the server client's operations: their log and trace
// lines, written to AppLog when the log exists (a unit test may run the
// client without one), and the text forms of the values they send. A log
// that cannot save its file fails no request: it keeps the lines for its
// next save.
//
// Thread-safety: as AppLog; the text forms are pure.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "qcLog.h"

inline void CommsLog(uint16_t aLevel, const std::string& aText) {
  try {
    if (AppLog != nullptr) AppLog->Log(aLevel, aText);
  } catch (const std::exception&) {
  }
}

inline void CommsTrace(const std::string& aText) {
  try {
    if (AppLog != nullptr) AppLog->Trace(aText);
  } catch (const std::exception&) {
  }
}

// TraceInto(aLabel) now and TraceOutOf when the scope ends, on every path;
// a scope whose line could not be written has nothing to close.
class TCommsTraceScope {
 public:
  explicit TCommsTraceScope(const std::string& aLabel) {
    try {
      if (AppLog != nullptr) AppLog->TraceInto(aLabel);
      zOpen = AppLog != nullptr;
    } catch (const std::exception&) {
    }
  }
  ~TCommsTraceScope() {
    if (zOpen) AppLog->TraceOutOf();
  }
  TCommsTraceScope(const TCommsTraceScope&) = delete;
  TCommsTraceScope& operator=(const TCommsTraceScope&) = delete;

 private:
  bool zOpen = false;
};

// Reals travel in general format: a single with up to 7 significant digits,
// a double (and a date-time) with up to 15, in the C library's current
// numeric locale.
inline std::string CommsRealText(double aValue, int aDigits = 15) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*G", aDigits, aValue);
  return buf;
}
inline std::string CommsSingleText(float aValue) { return CommsRealText(aValue, 7); }

// Booleans are sent as "-1" (true) and "0".
inline std::string CommsBoolText(bool aValue) { return aValue ? "-1" : "0"; }
