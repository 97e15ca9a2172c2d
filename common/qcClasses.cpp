/*
 * Implements the two reference lists as linear scans over vectors, with Add doing the
 * find-or-append that keeps each value once. The text setters empty the list and read items with
 * the platform comma-text splitter, except the string ValueList setter. That setter uses
 * splitPairs and findPairSign from this file, so a quoted name may hold blanks, commas and "=".
 */
#include "qcClasses.h"

#include <optional>

#include "StringList.h"
#include "Text.h"

namespace {

// Any byte up to 32 counts, covering space and control characters; the unsigned cast keeps bytes
// from 128 upward from counting as blanks.
bool isBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// Removes one level of enclosing double quotes, if the text has them, then
// trims blanks and control characters.
std::string unquoteName(std::string_view s) {
  // A lone quote character has size 1 and is only trimmed.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
    return platform::trim(platform::dequoteText(s));
  return platform::trim(s);
}

// Splits a pair text such as "a b"=1,"c""d"=2 into its raw items. Unlike plain
// comma text, an item that starts with a quote goes on after the closing quote
// up to the next separator, so that a quoted name stays with its "=" and
// reference; quotes are kept for the caller to remove.
std::vector<std::string> splitPairs(std::string_view text) {
  std::vector<std::string> items;
  std::size_t pos = 0;
  const auto skipBlanks = [&] {
    while (pos < text.size() && isBlank(text[pos])) ++pos;
  };
  skipBlanks();
  while (pos < text.size()) {
    const std::size_t start = pos;
    bool quoted = false;
    // Inside quotes neither a comma nor a blank ends the item. In "a b"=1,"c""d"=2 the blank in
    // the first item is kept and the comma ends it. In the second, the doubled quote switches
    // quoted off and on again, so the item runs to the end.
    while (pos < text.size() && (quoted || (text[pos] != ',' && !isBlank(text[pos])))) {
      if (text[pos] == '"') quoted = !quoted;
      ++pos;
    }
    items.emplace_back(text.substr(start, pos - start));
    skipBlanks();
    // Blanks alone also separate items. With two commas in a row the next pass yields an empty
    // item, which has no "=" and is skipped by SetValueList.
    if (pos < text.size() && text[pos] == ',') {
      ++pos;
      skipBlanks();
    }
  }
  return items;
}

// Position of the first "=" outside double quotes, or npos.
std::size_t findPairSign(std::string_view item) {
  bool quoted = false;
  for (std::size_t i = 0; i < item.size(); ++i) {
    // The quote is toggled before the "=" test, so an "=" inside quotes never counts.
    if (item[i] == '"') quoted = !quoted;
    if (item[i] == '=' && !quoted) return i;
  }
  return std::string_view::npos;
}

}  // namespace

// ---- TIntegerList ----

int TIntegerList::IndexOfVal(int32_t aInt) const {
  for (std::size_t i = 0; i < zValues.size(); ++i)
    if (zValues[i].Value == aInt) return static_cast<int>(i);
  return -1;
}

void TIntegerList::Add(int32_t aInt, int32_t aRef) {
  const int i = IndexOfVal(aInt);
  // An existing value keeps its position and only its reference changes.
  if (i >= 0)
    zValues[i].Ref = aRef;
  else
    zValues.push_back({aInt, aRef});
}

void TIntegerList::Merge(const TIntegerList& aIL) {
  // Values already present take aIL's reference.
  for (const auto& n : aIL.zValues) Add(n.Value, n.Ref);
}

int32_t TIntegerList::Ref(int32_t aInt) const {
  const int i = IndexOfVal(aInt);
  // Missing values give zDefRef, -1 unless it has been set.
  return i >= 0 ? zValues[i].Ref : zDefRef;
}

int32_t TIntegerList::Val(int Index) const {
  return Index >= 0 && Index < Count() ? zValues[Index].Value : 0;
}

std::string TIntegerList::CommaText() const {
  std::string s;
  // Each value is written with a leading comma and the first one is dropped; an empty list gives
  // "".
  for (const auto& n : zValues) s.append(",").append(std::to_string(n.Value));
  return s.empty() ? s : s.substr(1);
}

void TIntegerList::SetCommaText(std::string_view aText) {
  // Clear leaves DefaultRef unchanged.
  Clear();
  for (const auto& item : platform::splitCommaText(aText))
    if (const auto v = platform::toInt32(item)) Add(*v);
}

std::string TIntegerList::ValueList() const {
  std::string s;
  for (const auto& n : zValues)
    s.append(",").append(std::to_string(n.Value)).append("=").append(std::to_string(n.Ref));
  return s.empty() ? s : s.substr(1);
}

void TIntegerList::SetValueList(std::string_view aText) {
  Clear();
  for (const auto& item : platform::splitCommaText(aText)) {
    // Items without "=" are skipped; only the first "=" splits name from reference.
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    const auto name = platform::toInt32(std::string_view(item).substr(0, eq));
    const auto value = platform::toInt32(std::string_view(item).substr(eq + 1));
    if (name && value) Add(*name, *value);
  }
}

// ---- TStringRefList ----

int TStringRefList::IndexOfStr(std::string_view aStr) const {
  for (std::size_t i = 0; i < zValues.size(); ++i)
    if (platform::sameText(zValues[i].Value, aStr)) return static_cast<int>(i);
  return -1;
}

void TStringRefList::Add(std::string_view aStr, int32_t aRef) {
  const int i = IndexOfStr(aStr);
  // The stored spelling stays that of the first Add.
  if (i >= 0)
    zValues[i].Ref = aRef;
  else
    zValues.push_back({std::string(aStr), aRef});
}

int32_t TStringRefList::Ref(std::string_view aStr) const {
  const int i = IndexOfStr(aStr);
  return i >= 0 ? zValues[i].Ref : zDefRef;
}

std::string TStringRefList::Val(int Index) const {
  return Index >= 0 && Index < Count() ? zValues[Index].Value : std::string();
}

std::string TStringRefList::CommaText() const {
  std::string s;
  // Each value is written quoted, and the setters remove one level of quotes on reading.
  for (const auto& n : zValues) s.append(",").append(platform::quoteText(n.Value));
  return s.empty() ? s : s.substr(1);
}

void TStringRefList::SetCommaText(std::string_view aText) {
  Clear();
  for (const auto& item : platform::splitCommaText(aText)) {
    const std::string name = unquoteName(item);
    // New entries take the current DefaultRef, whereas TIntegerList::SetCommaText uses 0.
    if (!name.empty()) Add(name, zDefRef);
  }
}

std::string TStringRefList::ValueList() const {
  std::string s;
  for (const auto& n : zValues)
    s.append(",").append(platform::quoteText(n.Value)).append("=").append(std::to_string(n.Ref));
  return s.empty() ? s : s.substr(1);
}

void TStringRefList::SetValueList(std::string_view aText) {
  Clear();
  // splitPairs keeps a quoted name together with its "=" and reference, which the plain comma-text
  // splitter would not guarantee.
  for (const auto& item : splitPairs(aText)) {
    const std::size_t eq = findPairSign(item);
    if (eq == std::string::npos) continue;
    const std::string name = unquoteName(std::string_view(item).substr(0, eq));
    const auto value = platform::toInt32(std::string_view(item).substr(eq + 1));
    if (!name.empty() && value) Add(name, *value);
  }
}
