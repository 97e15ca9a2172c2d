// Helpers shared by the server client's operations: their log and trace
// lines, written to AppLog when the log exists (a unit test may run the
// client without one), and the text forms of the values they send.
//
// Thread-safety: as AppLog; the text forms are pure.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "qcLog.h"

inline void CommsLog(uint16_t aLevel, const std::string& aText) {
  if (AppLog != nullptr) AppLog->Log(aLevel, aText);
}

inline void CommsTrace(const std::string& aText) {
  if (AppLog != nullptr) AppLog->Trace(aText);
}

// TraceInto(aLabel) now and TraceOutOf when the scope ends, on every path.
class TCommsTraceScope {
 public:
  explicit TCommsTraceScope(const std::string& aLabel) {
    if (AppLog != nullptr) AppLog->TraceInto(aLabel);
  }
  ~TCommsTraceScope() {
    if (AppLog != nullptr) AppLog->TraceOutOf();
  }
  TCommsTraceScope(const TCommsTraceScope&) = delete;
  TCommsTraceScope& operator=(const TCommsTraceScope&) = delete;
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
