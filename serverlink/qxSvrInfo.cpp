/*
 * Keeps the server's configuration in one XML document of named sections (communications, server,
 * system, libraries, due dates, SCIS, SIP2, proxy, barcodes, calendars, lists, external engines)
 * and reads and writes its keys through section helpers that take the global XMLlock. Six string
 * lists and 32 collection names are cached in members. They are copied into the "Lists" section
 * only when XML() or SaveToCFG writes the document, and are read back from it when SetXML or
 * LoadFromCFG replaces it. Text and SetText exchange a flat form of '|'-separated key=value
 * entries. qxSvrInfoInit must run once XMLlock exists, since construction already takes that lock.
 */
#include "qxSvrInfo.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <vector>

#include "Text.h"
#include "qcSystemInfo.h"
#include "qcVersionInfo.h"
#include "qxConst.h"

// The instance that qxSvrInfoInit creates; nullptr before that call and after qxSvrInfoFinal.
TSvrInfo* SvrInfo = nullptr;

namespace {

using platform::StringList;

constexpr char kRS = '\x1e';  // separates collection names and stored list items

// Every locked member goes through here, so each of them throws EXMLError while XMLlock has not
// been created, the constructor included.
platform::RWLock& Lock() {
  if (!XMLlock) throw EXMLError("XML utilities are not initialised");
  return *XMLlock;
}

StringList CommaList(std::string_view aText) {
  StringList l;
  l.setCommaText(aText);
  return l;
}

// Items separated by U+001E only. An item that would not read back as it
// stands (empty, quoted, holding U+001E or starting or ending with a blank,
// which the reader trims at the ends) is quoted.
std::string JoinRS(const std::vector<std::string>& aItems, bool aTerminate) {
  std::string out;
  for (std::size_t i = 0; i < aItems.size(); ++i) {
    const std::string& s = aItems[i];
    // A blank or control character at either end counts, since the reader trims there; for example
    // {"a", " b"} gives a, U+001E, then " b" quoted.
    const bool quote = s.empty() || s.front() == '"' || s.find(kRS) != std::string::npos ||
                       static_cast<unsigned char>(s.front()) <= 32 ||
                       static_cast<unsigned char>(s.back()) <= 32;
    if (i > 0) out += kRS;
    out += quote ? platform::quoteText(s) : s;
  }
  // With aTerminate the text also ends in U+001E, as CollNames is stored; an empty vector gives ""
  // either way.
  if (aTerminate && !aItems.empty()) out += kRS;
  return out;
}

std::vector<std::string> SplitRS(std::string_view aText) {
  return platform::splitDelimited(aText, kRS, true);
}

// A number in the text form: the local decimal separator, 15 digits.
char LocalDecimalPoint() {
  // Reads the current C locale on each call, so a later setlocale changes the output; '.' is used
  // when the locale reports no separator.
  const char* dp = std::localeconv()->decimal_point;
  return dp && *dp ? *dp : '.';
}

std::string LocalFloatToStr(double aValue) {
  // XMLfloatToStr writes '.', which is then swapped for the local separator; under a comma locale
  // 1.5 becomes "1,5".
  std::string s = XMLfloatToStr(aValue);
  for (char& c : s)
    if (c == '.') c = LocalDecimalPoint();
  return s;
}

// True is written as "-1", which TextToBool reads back through its integer case.
std::string BoolText(bool aValue) { return aValue ? "-1" : "0"; }

// "0", "-1" or any other number, or the words true and false.
bool TextToBool(std::string_view aText) {
  // Checked in order: the words in any case, then a whole integer, then a float, so "2" and "-1"
  // give true and "0.0" gives false; any other text throws EConvertError.
  if (platform::sameText(aText, "true")) return true;
  if (platform::sameText(aText, "false")) return false;
  if (const auto i = platform::toInt64(aText)) return *i != 0;
  const double d = XMLstrToFloatDef(aText, std::numeric_limits<double>::quiet_NaN());
  if (!std::isnan(d)) return d != 0;
  throw EConvertError("'" + std::string(aText) + "' is not a valid boolean value");
}

// An unsigned number within [0, aMax], else the default.
int64_t RangedDef(std::string_view aText, int64_t aMax, int64_t aDef) {
  // Negative, non-numeric or too large text gives aDef; with aMax 0xFFFF, "70000" and "-1" both
  // give aDef, while "65535" passes.
  const auto v = platform::toInt64(aText);
  return v && *v >= 0 && *v <= aMax ? *v : aDef;
}

// Guards gLocalFacts, which qxSvrInfoSetLocalFacts writes and xxClearDocument reads through
// LocalFacts.
std::mutex gLocalFactsLock;
TSvrLocalFacts gLocalFacts;

TSvrLocalFacts LocalFacts() {
  // Returns a copy taken under the mutex, so the caller uses it without holding the lock.
  std::lock_guard<std::mutex> guard(gLocalFactsLock);
  return gLocalFacts;
}

// The child at a 0-based position; nil when out of range.
pugi::xml_node ChildAt(pugi::xml_node aNode, int aIndex) {
  // Walks siblings from the first child, so the cost grows with aIndex; the -1 that FindEngine
  // returns for no match lands here and gives nil.
  if (aIndex < 0) return {};
  pugi::xml_node c = aNode.first_child();
  for (int i = 0; c && i < aIndex; ++i) c = c.next_sibling();
  return c;
}

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool IsLeapYear(int aYear) { return (aYear % 4 == 0 && aYear % 100 != 0) || aYear % 400 == 0; }

// The entries of the text form, looked up by key without regard to case.
class TTextEntries {
 public:
  // Splits once at construction; each lookup then scans the entries in order.
  explicit TTextEntries(std::string_view aText)
      : zEntries(platform::splitDelimited(aText, '|', true)) {}

  // The value of the first entry with that key, or empty.
  std::string Value(std::string_view aKey) const {
    for (const auto& e : zEntries) {
      // Only the first '=' separates key from value, so a value may itself hold '='; an entry
      // without '=' is skipped.
      const std::size_t eq = e.find('=');
      if (eq != std::string::npos && platform::sameText(std::string_view(e).substr(0, eq), aKey))
        return e.substr(eq + 1);
    }
    return {};
  }
  int32_t Int(std::string_view aKey, int32_t aDef) const {
    return platform::toInt32Def(Value(aKey), aDef);
  }
  uint16_t Word(std::string_view aKey, uint16_t aDef) const {
    // Missing or out-of-range values fall back to aDef through RangedDef, e.g. "SVRport=99999"
    // gives the default port.
    return static_cast<uint16_t>(RangedDef(Value(aKey), 0xFFFF, aDef));
  }
  uint32_t DWord(std::string_view aKey, uint32_t aDef) const {
    return static_cast<uint32_t>(RangedDef(Value(aKey), 0xFFFFFFFF, aDef));
  }
  double Real(std::string_view aKey, double aDef) const {
    return XMLstrToFloatDef(Value(aKey), aDef);
  }
  // There is no default here: a missing key hands an empty text to TextToBool.
  bool Bool(std::string_view aKey) const { return TextToBool(Value(aKey)); }
  StringList List(std::string_view aKey) const { return CommaList(Value(aKey)); }

 private:
  std::vector<std::string> zEntries;
};

// Collects the entries of the text form.
class TTextWriter {
 public:
  void Add(std::string_view aKey, std::string_view aValue) {
    std::string entry = std::string(aKey) + "=" + std::string(aValue);
    // The whole entry, key included, is quoted, so the reader does not split it at an inner '|'.
    if (entry.find_first_of("|\"") != std::string::npos) entry = platform::quoteText(entry);
    if (!zText.empty()) zText += '|';
    zText += entry;
  }
  void Add(std::string_view aKey, int64_t aValue) { Add(aKey, std::to_string(aValue)); }
  void AddBool(std::string_view aKey, bool aValue) { Add(aKey, BoolText(aValue)); }
  void AddReal(std::string_view aKey, double aValue) { Add(aKey, LocalFloatToStr(aValue)); }
  const std::string& Text() const { return zText; }

 private:
  std::string zText;
};

}  // namespace

// Sets one bit per Saturday and Sunday of aYear in a 46-byte map (368 bits, enough for day numbers
// 1 to 366) and returns it as 92 upper-case hex digits. Day n of the year is bit n % 8 of byte n /
// 8, so bit 0 of byte 0 is never set.
std::string WeekendDayMap(int aYear) {
  unsigned char bytes[46] = {};
  const int first = platform::daysFromCivil(aYear, 1, 1);
  const int days = IsLeapYear(aYear) ? 366 : 365;
  for (int n = 1; n <= days; ++n) {
    // TDateTime day 0 (1899-12-30) was a Saturday.
    const int weekday = (first + n - 1) % 7;  // 0 Saturday, 1 Sunday
    // For a year whose 1 January is a Saturday, n 1 and 2 set bits 1 and 2 of byte 0 (0x06), and n
    // 8 and 9 set bits 0 and 1 of byte 1 (0x03).
    if (weekday == 0 || weekday == 1) bytes[n / 8] |= static_cast<unsigned char>(1u << (n % 8));
  }
  std::string hex;
  char buf[3];
  for (unsigned char b : bytes) {
    // buf holds two digits and the terminator, so each byte adds exactly two characters.
    std::snprintf(buf, sizeof buf, "%02X", b);
    hex += buf;
  }
  return hex;
}

// ---- Construction and whole-document operations ----

TSvrInfo::TSvrInfo() : zXML(XMLnewDoc("root")), zClock(std::make_unique<TClock>()) { Clear(); }

TSvrInfo::~TSvrInfo() = default;

// Resets the clock to now, the cached lists and the collection names "1" to "32" under the write
// lock, then empties the document and refills the default keys.
void TSvrInfo::Clear() {
  platform::WriteGuard guard(Lock());
  zClock->SetDT(platform::nowLocal());
  zSearchable = CommaList(DefSearchableText);
  zSearchDetail = CommaList(DefSearchDetailText);
  zCopyFields = CommaList(DefCopyFieldsText);
  zBibFields = CommaList(DefBibFieldsText);
  zStopWords = CommaList(DefCopyFieldsText);
  for (int i = 0; i < 32; ++i) zCollNames[i] = std::to_string(i + 1);
  // Clearing the root first drops every key outside the defaults, such as engines and calendars
  // for years other than 2013 to 2017.
  XMLclearNode(zXML->document_element());
  xxClearDocument();
}

void TSvrInfo::xxClearDocument() {
  // If qxSvrInfoSetLocalFacts has not run yet, the Server keys get the default-constructed facts.
  const TSvrLocalFacts facts = LocalFacts();
  xxSetStr("Communications", "QXhosts", "127.0.0.1");
  xxSetInt("Communications", "QXcomms", 16002);
  xxSetInt("Communications", "QXxml", 16001);
  xxSetInt("Communications", "QXdb", 16000);

  xxSetStr("Server", "OpSys", facts.OSVersion);
  xxSetStr("Server", "CPU", facts.CPUName);
  xxSetStr("Server", "SVRver", facts.BuildVersion);
  xxSetStr("Server", "DBver", "?");

  xxSetStr("System", "CopyFields", DefCopyFieldsText);
  xxSetStr("System", "SMTPfrom", "");
  xxSetReal("System", "Clock", zClock->DT());
  xxSetBool("System", "SVRready", false);
  xxSetInt("System", "CountRes", 0);
  xxSetInt("System", "CountPat", 0);
  xxSetBool("System", "UsingPhotos", true);
  xxSetBool("System", "UsingCovers", true);
  xxSetInt("System", "StatusBackup", 0);
  xxSetInt("System", "StatusRestore", 0);
  xxSetInt("System", "StatusRebuild", 0);
  xxSetReal("System", "LastBackup", EarliestDate);

  xxSetStr("Libraries", "LibNameMain", "Main");
  xxSetStr("Libraries", "LibNameLost", "Lost");
  // Writes back what LibLostID returns, so the ID key exists in the section with that value; the
  // same holds for the three IDs below.
  SetLibLostID(LibLostID());
  xxSetStr("Libraries", "LibNameOrdered", "Ordered");
  SetLibOrderedID(LibOrderedID());
  xxSetStr("Libraries", "LibNameVirtual", "Virtual");
  SetLibVirtualID(LibVirtualID());
  xxSetStr("Libraries", "LibNameWorkroom", "Workroom");
  SetLibWorkroomID(LibWorkroomID());

  // Term ends on 30 December of the clock's current year; Semester and Year use a fixed 2020 date.
  const int year = platform::decodeDateTime(zClock->DT()).year;
  xxSetBool("LDD", "Enforce", true);
  xxSetReal("LDD", "Global", EarliestDate);
  xxSetReal("LDD", "Term", platform::daysFromCivil(year, 12, 30));
  xxSetReal("LDD", "Semester", platform::daysFromCivil(2020, 12, 30));
  xxSetReal("LDD", "Year", platform::daysFromCivil(2020, 12, 30));
  xxSetInt("LDD", "GODD", 14);

  xxSetStr("SCIS", "Host", SCISz3950Host);
  xxSetInt("SCIS", "Port", 7090);
  xxSetStr("SCIS", "db", "voyager");
  xxSetStr("SCIS", "id", "");
  xxSetStr("SCIS", "pswd", "");

  xxSetInt("SIP2", "Port", 7060);
  xxSetBool("SIP2", "enabled", false);
  xxSetBool("SIP2", "checkin", true);
  xxSetBool("SIP2", "sensitise", true);
  xxSetStr("SIP2", "clients", "127.0.0.1");

  xxSetStr("Proxy", "Host", "");
  xxSetInt("Proxy", "Port", 8080);
  xxSetStr("Proxy", "user", "");
  xxSetStr("Proxy", "pswd", "");

  // Weekend maps exist only for 2013 to 2017 until SetCalendar is called for other years.
  for (int y = 2013; y <= 2017; ++y) SetCalendar(y, WeekendDayMap(y));

  xxSetInt("Barcode", "resource", 1);
  xxSetInt("Barcode", "patron", 1);

  const pugi::xml_node root = zXML->document_element();
  // These sections get no keys here but are created, since FindEngine and ClearExternalEngines
  // only look External up and never create it.
  for (const char* section : {"Lists", "DisplayName", "External"}) XMLensureNode(root, section);
}

void TSvrInfo::CopyFrom(const TXMLDoc& aSource) {
  platform::WriteGuard guard(Lock());
  const pugi::xml_node root = zXML->document_element();
  XMLclearNode(root);
  // A null source or one without a root element leaves the root empty; the cached lists and
  // collection names are left as they were, since the Lists section is not reread here.
  const pugi::xml_node source = aSource ? aSource->document_element() : pugi::xml_node();
  if (source) XMLcopyNode(source, root);
}

// Takes ownership of aDoc, swaps it in under the write lock and refreshes the cached lists from
// its Lists section; aAllLists also refreshes SearchMulti.
void TSvrInfo::xxReplaceDocument(TXMLDoc aDoc, bool aAllLists) {
  platform::WriteGuard guard(Lock());
  zXML = std::move(aDoc);
  xxReadLists(aAllLists);
}

std::string TSvrInfo::XML() {
  // The write lock is needed even for output, because the cached lists are first copied into the
  // Lists section.
  platform::WriteGuard guard(Lock());
  xxWriteLists(false);
  return XMLdocText(zXML);
}

// The XML form carries no SearchMulti, so the cached SearchMulti is kept.
void TSvrInfo::SetXML(std::string_view aText) { xxReplaceDocument(XMLloadDoc(aText), false); }

void TSvrInfo::LoadFromCFG(const std::string& aFileName) {
  xxReplaceDocument(XMLloadFile(aFileName), true);
}

void TSvrInfo::SaveToCFG(const std::string& aFileName) {
  platform::WriteGuard guard(Lock());
  // The configuration file gets all six lists, SearchMulti included.
  xxWriteLists(true);
  XMLsaveFile(zXML, aFileName);
}

// The XML form keeps five lists as comma text; the configuration file keeps
// all six as items separated by U+001E (quoted where comma text needs it).
void TSvrInfo::xxWriteLists(bool aAllLists) {
  const pugi::xml_node lists = XMLensureNode(zXML->document_element(), "Lists");
  // CollNames is always U+001E-joined and terminated, in both forms.
  XMLsetValue(lists, "CollNames",
              JoinRS(std::vector<std::string>(zCollNames.begin(), zCollNames.end()), true));
  const auto put = [&](const char* aName, const StringList& aList) {
    XMLsetValue(lists, aName,
                aAllLists ? platform::joinDelimited(aList.items(), kRS) : aList.commaText());
  };
  put("Searchable", zSearchable);
  put("SearchDetail", zSearchDetail);
  if (aAllLists) put("SearchMulti", zSearchMulti);
  put("CopyFields", zCopyFields);
  put("BibFields", zBibFields);
  put("StopWords", zStopWords);
}

void TSvrInfo::xxReadLists(bool aAllLists) {
  const pugi::xml_node lists = XMLensureNode(zXML->document_element(), "Lists");
  std::vector<std::string> names = SplitRS(XMLgetValue(lists, "CollNames", ""));
  while (names.size() < zCollNames.size()) names.push_back(std::to_string(names.size()));
  for (std::size_t i = 0; i < zCollNames.size(); ++i) zCollNames[i] = names[i];
  // Every list is parsed as comma text, and an absent key gives an empty list.
  const auto get = [&](const char* aName) { return CommaList(XMLgetValue(lists, aName, "")); };
  zSearchable = get("Searchable");
  zSearchDetail = get("SearchDetail");
  if (aAllLists) zSearchMulti = get("SearchMulti");
  zCopyFields = get("CopyFields");
  zBibFields = get("BibFields");
  zStopWords = get("StopWords");
}

// ---- Section access ----

// Reads from the section, creating it when it is missing.
template <class F>
auto TSvrInfo::xxRead(std::string_view aSection, F aRead) const {
  {
    // When the section is missing, this read lock ends with the block and the write lock below is
    // taken to create it.
    platform::ReadGuard guard(Lock());
    const pugi::xml_node section = XMLfindNode(zXML->document_element(), aSection);
    // Both returns must give the same type, because the return type is deduced.
    if (section) return aRead(section);
  }
  platform::WriteGuard guard(Lock());
  return aRead(XMLensureNode(zXML->document_element(), aSection));
}

// Reads from the section if it exists (a missing one gives the defaults).
template <class F>
auto TSvrInfo::xxFindRead(std::string_view aSection, F aRead) const {
  // A missing section reaches aRead as a nil node and is not created, so reading Communications
  // never changes the document.
  platform::ReadGuard guard(Lock());
  return aRead(XMLfindNode(zXML->document_element(), aSection));
}

template <class F>
void TSvrInfo::xxWrite(std::string_view aSection, F aWrite) {
  platform::WriteGuard guard(Lock());
  // The section is created on first write.
  aWrite(XMLensureNode(zXML->document_element(), aSection));
}

std::string TSvrInfo::xxGetStr(std::string_view aSection, std::string_view aKey,
                               std::string_view aDef) const {
  return xxRead(aSection, [&](pugi::xml_node s) { return XMLgetValue(s, aKey, aDef); });
}

int32_t TSvrInfo::xxGetInt(std::string_view aSection, std::string_view aKey, int32_t aDef) const {
  return xxRead(aSection, [&](pugi::xml_node s) { return XMLgetValue(s, aKey, aDef); });
}

uint16_t TSvrInfo::xxGetWord(std::string_view aSection, std::string_view aKey,
                             uint16_t aDef) const {
  // Reads the value as text, so out-of-range or negative numbers fall back to aDef instead of
  // being cut to 16 bits; "70000" gives aDef.
  return static_cast<uint16_t>(RangedDef(xxGetStr(aSection, aKey, ""), 0xFFFF, aDef));
}

uint32_t TSvrInfo::xxGetDWord(std::string_view aSection, std::string_view aKey,
                              uint32_t aDef) const {
  return static_cast<uint32_t>(RangedDef(xxGetStr(aSection, aKey, ""), 0xFFFFFFFF, aDef));
}

bool TSvrInfo::xxGetBool(std::string_view aSection, std::string_view aKey, bool aDef) const {
  return xxRead(aSection, [&](pugi::xml_node s) { return XMLgetValue(s, aKey, aDef); });
}

TDateTime TSvrInfo::xxGetReal(std::string_view aSection, std::string_view aKey,
                              TDateTime aDef) const {
  return xxRead(aSection, [&](pugi::xml_node s) { return XMLgetValue(s, aKey, aDef); });
}

void TSvrInfo::xxSetStr(std::string_view aSection, std::string_view aKey, std::string_view aValue) {
  xxWrite(aSection, [&](pugi::xml_node s) { XMLsetValue(s, aKey, aValue); });
}

void TSvrInfo::xxSetInt(std::string_view aSection, std::string_view aKey, int64_t aValue) {
  xxWrite(aSection, [&](pugi::xml_node s) { XMLsetValue(s, aKey, aValue); });
}

void TSvrInfo::xxSetBool(std::string_view aSection, std::string_view aKey, bool aValue) {
  xxWrite(aSection, [&](pugi::xml_node s) { XMLsetValue(s, aKey, aValue); });
}

void TSvrInfo::xxSetReal(std::string_view aSection, std::string_view aKey, double aValue) {
  xxWrite(aSection, [&](pugi::xml_node s) { XMLsetValue(s, aKey, aValue); });
}

std::string TSvrInfo::xxGetCommsStr(std::string_view aKey) const {
  return xxFindRead("Communications", [&](pugi::xml_node s) { return XMLgetValue(s, aKey, ""); });
}

uint16_t TSvrInfo::xxGetCommsPort(std::string_view aKey, uint16_t aDef) const {
  // The same range rule applies to Communications ports, and a missing section gives aDef.
  return static_cast<uint16_t>(RangedDef(xxGetCommsStr(aKey), 0xFFFF, aDef));
}

// ---- Generic accessors ----

void TSvrInfo::GetStr(std::string_view aSection, std::string_view aKey, std::string& aValue) const {
  // aValue is both the default and the result, so it keeps its value when the key is absent.
  aValue = xxGetStr(aSection, aKey, aValue);
}
void TSvrInfo::SetStr(std::string_view aSection, std::string_view aKey, std::string_view aValue) {
  xxSetStr(aSection, aKey, aValue);
}
void TSvrInfo::GetInt(std::string_view aSection, std::string_view aKey, int32_t& aValue) const {
  aValue = xxGetInt(aSection, aKey, aValue);
}
void TSvrInfo::SetInt(std::string_view aSection, std::string_view aKey, int32_t aValue) {
  xxSetInt(aSection, aKey, aValue);
}
void TSvrInfo::GetReal(std::string_view aSection, std::string_view aKey, float& aValue) const {
  // The stored double is narrowed to float, keeping about 7 significant digits.
  aValue = static_cast<float>(xxGetReal(aSection, aKey, aValue));
}
void TSvrInfo::SetReal(std::string_view aSection, std::string_view aKey, float aValue) {
  xxSetReal(aSection, aKey, aValue);
}
void TSvrInfo::GetBool(std::string_view aSection, std::string_view aKey, bool& aValue) const {
  aValue = xxGetBool(aSection, aKey, aValue);
}
void TSvrInfo::SetBool(std::string_view aSection, std::string_view aKey, bool aValue) {
  xxSetBool(aSection, aKey, aValue);
}
void TSvrInfo::GetList(std::string_view aSection, std::string_view aKey, StringList& aValue) const {
  const std::string text = xxGetStr(aSection, aKey, "");
  // An empty or absent value leaves aValue unchanged; otherwise the U+001E items replace it.
  if (!text.empty()) aValue = StringList(SplitRS(text));
}
void TSvrInfo::SetList(std::string_view aSection, std::string_view aKey, const StringList& aValue) {
  // Not terminated, unlike CollNames.
  xxSetStr(aSection, aKey, JoinRS(aValue.items(), false));
}

// ---- External engines ----

int TSvrInfo::FindEngine(std::string_view aName) const {
  // Takes no lock because both callers already hold it. Returns the 0-based position of the first
  // engine whose Name matches in any case, or -1, also when External is missing.
  const pugi::xml_node external = XMLfindNode(zXML->document_element(), "External");
  int index = 0;
  for (pugi::xml_node e = external.first_child(); e; e = e.next_sibling(), ++index)
    if (platform::sameText(XMLgetValue(e, "Name", ""), aName)) return index;
  return -1;
}

void TSvrInfo::ClearExternalEngines() {
  platform::WriteGuard guard(Lock());
  // Empties External if it exists; a missing section stays missing.
  XMLclearNode(XMLfindNode(zXML->document_element(), "External"));
}

void TSvrInfo::AddExternalEngine(std::string_view aName, uint16_t aType, std::string_view aIP,
                                 uint16_t aPort) {
  platform::WriteGuard guard(Lock());
  pugi::xml_node external = XMLensureNode(zXML->document_element(), "External");
  const int index = FindEngine(aName);
  pugi::xml_node engine = ChildAt(external, index);
  // An engine already named aName, in any case, is updated in place and keeps its stored spelling;
  // otherwise a new "Engine" child is appended.
  if (!engine) {
    engine = external.append_child("Engine");
    XMLsetValue(engine, "Name", aName);
  }
  XMLsetValue(engine, "Type", int32_t{aType});
  XMLsetValue(engine, "IP", aIP);
  XMLsetValue(engine, "Port", int32_t{aPort});
}

bool TSvrInfo::GetExternalEngine(std::string_view aName, uint16_t& aType, std::string& aIP,
                                 uint16_t& aPort) const {
  platform::ReadGuard guard(Lock());
  const pugi::xml_node engine =
      ChildAt(XMLfindNode(zXML->document_element(), "External"), FindEngine(aName));
  if (!engine) return false;
  aType = static_cast<uint16_t>(RangedDef(XMLgetValue(engine, "Type", ""), 0xFFFF, 1));
  aIP = XMLgetValue(engine, "IP", "127.0.0.1");
  aPort = static_cast<uint16_t>(RangedDef(XMLgetValue(engine, "Port", ""), 0xFFFF, 16003));
  return true;
}

// ---- Text form ----

TDateTime TSvrInfo::ClampDueDate(TDateTime aDate) const {
  // Dates before EarliestDate, such as 0 for an absent key, become now; the result is then capped
  // at LDDglobal, e.g. 45100 with a global date of 45000 gives 45000.
  if (aDate < EarliestDate) aDate = platform::nowLocal();
  const TDateTime global = LDDglobal();
  return aDate > global ? global : aDate;
}

std::string TSvrInfo::Text() const {
  TTextWriter w;
  // Keys are written in this fixed order; SearchMulti and the collection names are not part of the
  // text form.
  w.Add("SVRiplist", SVRiplist());
  w.Add("SVRport", SVRport());
  w.Add("XMLport", XMLport());
  w.Add("DBport", DBport());
  w.Add("VerSVR", SVRver());
  w.Add("VerDB", DBver());
  w.Add("SMTPfrom", SMTPfrom());
  w.AddBool("SVR", SVRready());
  w.AddReal("CLOCK", zClock->DT());
  w.Add("SCIShost", SCIShost());
  w.Add("SCISport", SCISport());
  w.Add("SCISdb", SCISdb());
  w.Add("SCISid", SCISid());
  w.Add("SCISpw", SCISpswd());
  w.AddBool("EnforceLDD", EnforceLDD());
  w.AddReal("LDDglobal", LDDglobal());
  w.AddReal("LDDterm", DDterm());
  w.AddReal("LDDsemester", DDsemester());
  w.AddReal("LDDyear", DDyear());
  w.Add("GrossOverdue", GrossOverDueDays());
  w.AddBool("UsingPhotos", UsingPhotos());
  w.AddBool("UsingCovers", UsingCovers());
  w.Add("OpSys", SVRopsys());
  w.Add("CPU", SVRcpu());
  w.Add("RAMphys", SVRramphys());
  w.Add("RAMfree", SVRramfree());
  w.Add("REBUILD", RebuildStatus());
  w.Add("Backup", BackupStatus());
  w.AddReal("LastBackup", BackupLast());
  w.Add("Restore", RestoreStatus());
  w.Add("LibNameMain", LibMainName());
  w.Add("LibNameLost", LibLostName());
  w.Add("LibIDLost", LibLostID());
  w.Add("LibNameOrdered", LibOrderedName());
  w.Add("LibIDOrdered", LibOrderedID());
  w.Add("LibNameVirtual", LibVirtualName());
  w.Add("LibIDVirtual", LibVirtualID());
  w.Add("LibNameWorkroom", LibWorkroomName());
  w.Add("LibIDWorkroom", LibWorkroomID());
  w.Add("CountLib", LibCount());
  w.Add("CountPat", PatCount());
  w.Add("CountRes", ResCount());
  // Lists go out as comma text, which TTextEntries::List parses back.
  w.Add("Searchable", Searchable().commaText());
  w.Add("SearchDetail", SearchDetail().commaText());
  w.Add("CopyFields", CopyFields().commaText());
  w.Add("BibFields", BibFields().commaText());
  w.Add("StopWords", StopWords().commaText());
  return w.Text();
}

void TSvrInfo::SetText(std::string_view aText) {
  // Missing numeric keys fall back to the defaults given here: ports 16002, 16001 and 16000, SCIS
  // port 7090, library IDs 1 to 4 and counts 4.
  const TTextEntries e(aText);
  SetSVRiplist(e.Value("SVRiplist"));
  SetSVRport(e.Word("SVRport", 16002));
  SetXMLport(e.Word("XMLport", 16001));
  SetDBport(e.Word("DBport", 16000));
  SetSMTPfrom(e.Value("SMTPfrom"));
  SetSVRready(e.Bool("SVR"));
  // An absent CLOCK sets the clock to now.
  zClock->SetDT(e.Real("CLOCK", platform::nowLocal()));
  SetSCIShost(e.Value("SCIShost"));
  SetSCISport(e.Word("SCISport", 7090));
  SetSCISdb(e.Value("SCISdb"));
  SetSCISid(e.Value("SCISid"));
  SetSCISpswd(e.Value("SCISpw"));
  SetEnforceLDD(e.Bool("EnforceLDD"));
  // LDDglobal is set first, because the three due dates below are clamped against it through
  // ClampDueDate.
  SetLDDglobal(e.Real("LDDglobal", 0));
  SetDDterm(ClampDueDate(e.Real("LDDterm", 0)));
  SetDDsemester(ClampDueDate(e.Real("LDDsemester", 0)));
  SetDDyear(ClampDueDate(e.Real("LDDyear", 0)));
  SetGrossOverDueDays(e.Int("GrossOverdue", 0));
  SetUsingPhotos(e.Bool("UsingPhotos"));
  SetUsingCovers(e.Bool("UsingCovers"));
  SetLibMainName(e.Value("LibNameMain"));
  SetLibLostName(e.Value("LibNameLost"));
  SetLibLostID(e.DWord("LibIDLost", 1));
  SetLibOrderedName(e.Value("LibNameOrdered"));
  SetLibOrderedID(e.DWord("LibIDOrdered", 2));
  SetLibVirtualName(e.Value("LibNameVirtual"));
  SetLibVirtualID(e.DWord("LibIDVirtual", 3));
  SetLibWorkroomName(e.Value("LibNameWorkroom"));
  SetLibWorkroomID(e.DWord("LibIDWorkroom", 4));
  SetLibCount(e.Int("CountLib", 4));
  SetPatCount(e.Int("CountPat", 4));
  SetResCount(e.Int("CountRes", 4));
  SetCopyFields(e.List("CopyFields"));
  SetBibFields(e.List("BibFields"));
  SetStopWords(e.List("StopWords"));
  SetSearchable(e.List("Searchable"));
  SetSearchDetail(e.List("SearchDetail"));
}

// ---- Cached members ----

std::string TSvrInfo::SVRip() const {
  // Kept in a member rather than in the document, so XML() and SaveToCFG do not carry it.
  platform::ReadGuard guard(Lock());
  return zSvrIP;
}
void TSvrInfo::SetSVRip(std::string_view aValue) {
  platform::WriteGuard guard(Lock());
  zSvrIP = aValue;
}

std::string TSvrInfo::CollNames(int aIndex) const {
  // The index is 1-based, from 1 to 32; any other index throws std::out_of_range before the lock
  // is taken.
  if (aIndex < 1 || aIndex > 32)
    throw std::out_of_range("CollNames index " + std::to_string(aIndex));
  platform::ReadGuard guard(Lock());
  return zCollNames[aIndex - 1];
}
void TSvrInfo::SetCollNames(int aIndex, std::string_view aValue) {
  if (aIndex < 1 || aIndex > 32)
    throw std::out_of_range("CollNames index " + std::to_string(aIndex));
  platform::WriteGuard guard(Lock());
  zCollNames[aIndex - 1] = aValue;
}

// Each expansion defines a getter that returns a copy under the read lock and a setter that
// replaces the member under the write lock; neither touches the Lists section, which changes only
// when the document is written.
#define SVRINFO_LIST(Name)                             \
  StringList TSvrInfo::Name() const {                  \
    platform::ReadGuard guard(Lock());                 \
    return z##Name;                                    \
  }                                                    \
  void TSvrInfo::Set##Name(const StringList& aValue) { \
    platform::WriteGuard guard(Lock());                \
    z##Name = aValue;                                  \
  }
SVRINFO_LIST(Searchable)
SVRINFO_LIST(SearchDetail)
SVRINFO_LIST(SearchMulti)
SVRINFO_LIST(CopyFields)
SVRINFO_LIST(BibFields)
SVRINFO_LIST(StopWords)
#undef SVRINFO_LIST

// ---- Unit start-up ----

void qxSvrInfoSetLocalFacts(TSvrLocalFacts aFacts) {
  // Stores the facts that later Clear calls write into the Server section.
  std::lock_guard<std::mutex> guard(gLocalFactsLock);
  gLocalFacts = std::move(aFacts);
}

namespace {
std::unique_ptr<TSvrInfo> gSvrInfo;
}  // namespace

void qxSvrInfoInit() {
  // The facts are recorded before the instance is made, because its constructor's Clear writes
  // them; BuildVersion is empty when AppVersion is not set.
  qxSvrInfoSetLocalFacts(
      {OSVersion, CPUName, AppVersion != nullptr ? AppVersion->BuildVersion() : std::string()});
  // A second call keeps the existing instance, so its settings survive.
  if (!gSvrInfo) gSvrInfo = std::make_unique<TSvrInfo>();
  SvrInfo = gSvrInfo.get();
}

void qxSvrInfoFinal() {
  // The global pointer is cleared before the instance is destroyed.
  SvrInfo = nullptr;
  gSvrInfo.reset();
}
