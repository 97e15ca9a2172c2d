/*
 * Stores program settings in an INI file through the platform profile routines, with one file read
 * or write per call and nothing cached in TINI. Each Get method first writes the caller's default
 * into a missing key through xxWriteDefault and then reads the key back, so the stored text
 * decides the result. Put methods convert the value to text and call WriteString, which throws
 * EIniFileException when the write fails. The free INI functions build a temporary TINI for each
 * call.
 */
#include "qcINI.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "PrivateProfile.h"
#include "StringList.h"
#include "Text.h"

namespace {

// Lists are stored on one line with this character between the items, by the
// runtime library's delimited-text rules (StringList.h).
constexpr char kListSeparator = '\x10';

// The general float text of the C library's current numeric locale.
std::string floatText(double value) {
  char buf[64];
  // %.15G gives at most 15 significant digits and drops trailing zeros, so 45000.25 becomes
  // "45000.25".
  std::snprintf(buf, sizeof buf, "%.15G", value);
  return buf;
}

// The whole text as a finite float in the current numeric locale.
bool textToFloat(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The whole text must be consumed and the result must be finite, so "12x", "inf" and "nan" are
  // rejected.
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

}  // namespace

TINI::TINI(std::string FileName) : zFileName(std::move(FileName)) {}

bool TINI::ValueExists(const std::string& Section, const std::string& Ident) const {
  return platform::profileKeyExists(zFileName, Section, Ident);
}

std::string TINI::ReadString(const std::string& Section, const std::string& Ident,
                             const std::string& Default) const {
  return platform::readProfileString(zFileName, Section, Ident).value_or(Default);
}

void TINI::WriteString(const std::string& Section, const std::string& Ident,
                       const std::string& Value) {
  if (!platform::writeProfileString(zFileName, Section, Ident, Value))
    throw EIniFileException("Unable to write to " + zFileName);
}

void TINI::xxWriteDefault(const std::string& Section, const std::string& Ident,
                          const std::string& Default) {
  // An existing key is left untouched, even when its value is empty.
  if (ValueExists(Section, Ident)) return;
  if (!platform::writeProfileStringIfMissing(zFileName, Section, Ident, Default))
    throw EIniFileException("Unable to write to " + zFileName);
}

std::string TINI::GetString(const std::string& Section, const std::string& Ident,
                            const std::string& Default) {
  xxWriteDefault(Section, Ident, Default);
  return ReadString(Section, Ident, Default);
}

int32_t TINI::GetInteger(const std::string& Section, const std::string& Ident, int32_t Default) {
  xxWriteDefault(Section, Ident, std::to_string(Default));
  // The "" default only feeds toInt32Def, which returns Default for text that is not an integer,
  // such as "abc".
  return platform::toInt32Def(ReadString(Section, Ident, ""), Default);
}

uint32_t TINI::GetCardinal(const std::string& Section, const std::string& Ident, uint32_t Default) {
  // 4294967295 is written as "-1", and GetInteger then finds the key, so the cast back returns
  // 4294967295.
  xxWriteDefault(Section, Ident, std::to_string(static_cast<int32_t>(Default)));  // as PutCardinal
  return static_cast<uint32_t>(GetInteger(Section, Ident, static_cast<int32_t>(Default)));
}

void TINI::PutCardinal(const std::string& Section, const std::string& Ident, uint32_t Value) {
  WriteString(Section, Ident, std::to_string(static_cast<int32_t>(Value)));
}

bool TINI::GetBoolean(const std::string& Section, const std::string& Ident, bool Default) {
  const std::string v = GetString(Section, Ident, Default ? "1" : "0");
  // Only an exact "1" or "T" counts, so "true" or "t" read false here but true in INIgetBoolean.
  return v == "1" || v == "T";
}

void TINI::PutBoolean(const std::string& Section, const std::string& Ident, bool Value) {
  WriteString(Section, Ident, Value ? "1" : "0");
}

TDateTime TINI::GetDateTime(const std::string& Section, const std::string& Ident,
                            TDateTime Default) {
  const auto text = platform::readProfileString(zFileName, Section, Ident);
  // value starts at Default, and textToFloat overwrites it only on success, so a missing or
  // unparsable key yields Default.
  double value = Default;
  if (text && textToFloat(*text, value)) return value;
  return Default;
}

void TINI::PutDateTime(const std::string& Section, const std::string& Ident, TDateTime Value) {
  WriteString(Section, Ident, floatText(Value));
}

bool TINI::GetList(const std::string& Section, const std::string& Ident,
                   std::vector<std::string>& TheList) {
  // Emptied first, so TheList holds nothing if GetString throws.
  TheList.clear();
  const std::string text = GetString(Section, Ident, "");
  TheList = platform::splitDelimited(text, kListSeparator, /*strict=*/false);
  return !text.empty();
}

void TINI::PutList(const std::string& Section, const std::string& Ident,
                   const std::vector<std::string>& Value) {
  WriteString(Section, Ident, platform::joinDelimited(Value, kListSeparator));
}

std::string INIgetString(const std::string& aFile, const std::string& aSection,
                         const std::string& aKey, const std::string& aDefault) {
  TINI ini(aFile);
  return ini.GetString(aSection, aKey, aDefault);
}

int32_t INIgetInteger(const std::string& aFile, const std::string& aSection,
                      const std::string& aKey, int32_t aDefault) {
  // The default is passed as decimal text so that a missing key is stored as a number; a stored
  // value that is not numeric gives aDefault.
  return platform::toInt32Def(INIgetString(aFile, aSection, aKey, std::to_string(aDefault)),
                              aDefault);
}

bool INIgetBoolean(const std::string& aFile, const std::string& aSection, const std::string& aKey,
                   bool aDefault) {
  const std::string v = INIgetString(aFile, aSection, aKey, aDefault ? "1" : "0");
  // A prefix test, so "true", "Tuesday" and "t" all count as true; the emptiness check guards
  // v[0].
  return v == "1" || (!v.empty() && (v[0] == 'T' || v[0] == 't'));
}

void INIputString(const std::string& aFile, const std::string& aSection, const std::string& aKey,
                  const std::string& aValue) {
  TINI ini(aFile);
  ini.WriteString(aSection, aKey, aValue);
}
