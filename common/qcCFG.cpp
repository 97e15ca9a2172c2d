/*
 * Settings store over one XML document. Every read and write first resolves its key path with
 * KeyNode, which creates any missing elements, then works on the text of a named child element
 * (values) or on an attribute of that element. The typed overloads convert through one text form
 * each and funnel into four private routines: SetText, EnsureText, SetAttrText and EnsureAttrText.
 * Each of those calls MarkChanged only after an actual write. Construction, loading and SetXML
 * also stamp, so Changed moves on any replacement of the document.
 */
#include "qcCFG.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>

#include "Text.h"

namespace {

// Record separator (character 30): it joins list items, and it is one of the two characters that
// force quoting.
constexpr char kListSeparator = '\x1e';

// Every byte up to the space counts as blank, so an item starting or ending with a control
// character is quoted too.
bool isBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// Quoted when splitting would cut it, or when trimming the joined text
// could eat its ends.
bool listItemNeedsQuotes(std::string_view item) {
  // Example: the list {"a", " b"} joins as a, separator, then " b" in quotes, so trimming the
  // whole text cannot strip the leading blank. An empty item is quoted so that it is kept as an
  // item.
  if (item.empty() || isBlank(item.front()) || isBlank(item.back())) return true;
  return item.find_first_of("\"\x1e") != std::string_view::npos;
}

std::string intToStr(int32_t aValue) { return std::to_string(aValue); }

int32_t strToInt(std::string_view aText, int32_t aDefault) {
  return platform::toInt32Def(aText, aDefault);
}

// Only exactly "1" is true. Any other present text, such as "yes" or "2", reads as false rather
// than as the caller's default.
bool strToBool(std::string_view aText) { return aText == "1"; }

// Parses as a double with NaN standing for failure, then rejects NaN and magnitudes beyond float's
// range. For example, "1e40" gives aDefault rather than infinity.
float strToSingle(std::string_view aText, float aDefault) {
  const double value = XMLstrToFloatDef(aText, std::numeric_limits<double>::quiet_NaN());
  if (std::isnan(value) || std::fabs(value) > std::numeric_limits<float>::max()) return aDefault;
  return static_cast<float>(value);
}

TDateTime strToDateTime(std::string_view aText, TDateTime aDefault) {
  return XMLstrToFloatDef(aText, aDefault);
}

// The attribute's trimmed text, or nothing when the element lacks it.
std::optional<std::string> attrText(pugi::xml_node aNode, std::string_view aName) {
  // Throws if qcXMLutilsInit has not run. The lookup itself happens under a shared read lock.
  if (!XMLlock) throw EXMLError("XML utilities are not initialised");
  platform::ReadGuard guard(*XMLlock);
  // The name is copied because pugixml takes a null-terminated name. pugixml's attribute lookup
  // compares names exactly.
  pugi::xml_attribute attr = aNode.attribute(std::string(aName).c_str());
  if (!attr) return std::nullopt;
  // A present but blank attribute gives "", not nullopt, so the Ensure and Get callers treat it as
  // existing.
  return platform::trim(attr.value());
}

}  // namespace

// std::to_chars gives the shortest text that reads back to the same float, always with ".". For
// example, 0.1f gives "0.1". result.ptr marks the end, so no terminator is needed.
std::string CFGsingleToStr(float aValue) {
  char buf[32];
  const auto result = std::to_chars(buf, buf + sizeof buf, aValue);
  return std::string(buf, result.ptr);
}

// An empty list gives an empty text, while a list of one empty item gives a pair of quotes, so the
// two stay apart.
std::string CFGlistToStr(const platform::StringList& aSL) {
  std::string text;
  for (std::size_t i = 0; i < aSL.count(); ++i) {
    if (i > 0) text += kListSeparator;
    text += listItemNeedsQuotes(aSL[i]) ? platform::quoteText(aSL[i]) : aSL[i];
  }
  return text;
}

platform::StringList CFGstrToList(std::string_view aText) {
  return platform::StringList(platform::splitDelimited(aText, kListSeparator, true));
}

// ---- Store ------------------------------------------------------------------

TCFG::TCFG() : zXML(XMLnewDoc()) { MarkChanged(); }

// Closes the document without writing it anywhere.
TCFG::~TCFG() { XMLcloseDoc(zXML); }

void TCFG::LoadFromCFG(const std::string& aCFGname) {
  std::error_code ec;
  // The error_code overload makes a file whose existence cannot be checked count as missing rather
  // than throw.
  if (std::filesystem::exists(aCFGname, ec)) {
    // XMLloadFile either succeeds or throws before this assignment, so a failed parse leaves both
    // the document and zFileName unchanged.
    zXML = XMLloadFile(aCFGname);
  } else {
    XMLclearNode(Root());
  }
  zFileName = aCFGname;
  MarkChanged();
}

void TCFG::Save() {
  if (zFileName.empty()) throw EXMLError("The configuration has no file name to save to");
  XMLsaveFile(zXML, zFileName);
}

void TCFG::SaveAs(const std::string& aCFGname) {
  // The name is replaced before the write, so a failed write still leaves the new name in place.
  zFileName = aCFGname;
  Save();
}

// Example: "Server / Paths/" yields the steps "Server" and "Paths", then an empty remainder that
// ends the loop. Each step is found or created under the current node. Blank steps, as in "a//b",
// add nothing. When there is no slash, substr takes the whole remainder.
pugi::xml_node TCFG::KeyNode(std::string_view aKey) {
  pugi::xml_node node = Root();
  while (!aKey.empty()) {
    const std::size_t slash = aKey.find('/');
    const std::string_view step = platform::trimView(aKey.substr(0, slash));
    if (!step.empty()) node = XMLensureNode(node, step);
    aKey = slash == std::string_view::npos ? std::string_view() : aKey.substr(slash + 1);
  }
  return node;
}

void TCFG::MarkChanged() { XMLsetAttr(Root(), "changed", XMLstampNow()); }

int64_t TCFG::Changed() const { return XMLgetAttr(Root(), "changed", int64_t{0}); }

std::string TCFG::XML() const { return XMLdocText(zXML); }

// The text is parsed before the assignment, so malformed text leaves the old document in place.
void TCFG::SetXML(std::string_view aText) {
  zXML = XMLloadDoc(aText);
  MarkChanged();
}

// ---- Values -----------------------------------------------------------------

std::string TCFG::GetValue(std::string_view aKey, std::string_view aName,
                           std::string_view aDefault) {
  pugi::xml_node node = KeyNode(aKey);
  // Empty text counts as missing. A present but blank value returns the default and, with AutoSave
  // on, is overwritten by it.
  std::string text = XMLgetValue(node, aName, std::string_view());
  if (!text.empty()) return text;
  // This write does not call MarkChanged, so defaults written by AutoSave leave Changed as it was.
  if (zAutoSave) XMLsetValue(node, aName, aDefault);
  return std::string(aDefault);
}
std::string TCFG::GetValue(std::string_view aKey, std::string_view aName, const char* aDefault) {
  return GetValue(aKey, aName, aDefault ? std::string_view(aDefault) : std::string_view());
}
int32_t TCFG::GetValue(std::string_view aKey, std::string_view aName, int32_t aDefault) {
  // The default goes through its text form, so AutoSave stores for example "42". Text that does
  // not convert falls back to aDefault.
  return strToInt(GetValue(aKey, aName, intToStr(aDefault)), aDefault);
}
bool TCFG::GetValue(std::string_view aKey, std::string_view aName, bool aDefault) {
  // A missing value reads as the default's own text. A present one that is not "1" reads false.
  return strToBool(GetValue(aKey, aName, XMLboolToStr(aDefault)));
}
float TCFG::GetValue(std::string_view aKey, std::string_view aName, float aDefault) {
  return strToSingle(GetValue(aKey, aName, CFGsingleToStr(aDefault)), aDefault);
}
TDateTime TCFG::GetValue(std::string_view aKey, std::string_view aName, TDateTime aDefault) {
  return strToDateTime(GetValue(aKey, aName, XMLfloatToStr(aDefault)), aDefault);
}
void TCFG::GetList(std::string_view aKey, std::string_view aName, platform::StringList& aSL) {
  aSL = CFGstrToList(GetValue(aKey, aName, std::string_view()));
}

// Every typed setter ends here, and each call stamps the document even when the text is unchanged.
void TCFG::SetText(std::string_view aKey, std::string_view aName, std::string_view aText) {
  XMLsetValue(KeyNode(aKey), aName, aText);
  MarkChanged();
}

void TCFG::SetValue(std::string_view aKey, std::string_view aName, std::string_view aValue) {
  SetText(aKey, aName, aValue);
}
void TCFG::SetValue(std::string_view aKey, std::string_view aName, const char* aValue) {
  SetText(aKey, aName, aValue ? std::string_view(aValue) : std::string_view());
}
void TCFG::SetValue(std::string_view aKey, std::string_view aName, int32_t aValue) {
  SetText(aKey, aName, intToStr(aValue));
}
void TCFG::SetValue(std::string_view aKey, std::string_view aName, bool aValue) {
  SetText(aKey, aName, XMLboolToStr(aValue));
}
void TCFG::SetValue(std::string_view aKey, std::string_view aName, float aValue) {
  SetText(aKey, aName, CFGsingleToStr(aValue));
}
void TCFG::SetValue(std::string_view aKey, std::string_view aName, TDateTime aValue) {
  SetText(aKey, aName, XMLfloatToStr(aValue));
}
void TCFG::SetValue(std::string_view aKey, std::string_view aName,
                    const platform::StringList& aValue) {
  SetText(aKey, aName, CFGlistToStr(aValue));
}

void TCFG::EnsureText(std::string_view aKey, std::string_view aName, std::string_view aText) {
  pugi::xml_node node = KeyNode(aKey);
  // Nothing is written when the new text is empty or the present text is non-empty. So a blank
  // value gets filled, while an int 0 (text "0") still counts as a value to write.
  if (aText.empty() || !XMLgetValue(node, aName, std::string_view()).empty()) return;
  XMLsetValue(node, aName, aText);
  MarkChanged();
}

void TCFG::EnsureValue(std::string_view aKey, std::string_view aName, std::string_view aValue) {
  EnsureText(aKey, aName, aValue);
}
void TCFG::EnsureValue(std::string_view aKey, std::string_view aName, const char* aValue) {
  EnsureText(aKey, aName, aValue ? std::string_view(aValue) : std::string_view());
}
void TCFG::EnsureValue(std::string_view aKey, std::string_view aName, int32_t aValue) {
  EnsureText(aKey, aName, intToStr(aValue));
}
void TCFG::EnsureValue(std::string_view aKey, std::string_view aName, bool aValue) {
  EnsureText(aKey, aName, XMLboolToStr(aValue));
}
void TCFG::EnsureValue(std::string_view aKey, std::string_view aName, float aValue) {
  EnsureText(aKey, aName, CFGsingleToStr(aValue));
}
void TCFG::EnsureValue(std::string_view aKey, std::string_view aName, TDateTime aValue) {
  EnsureText(aKey, aName, XMLfloatToStr(aValue));
}
void TCFG::EnsureValue(std::string_view aKey, std::string_view aName,
                       const platform::StringList& aValue) {
  EnsureText(aKey, aName, CFGlistToStr(aValue));
}

// ---- Attributes -------------------------------------------------------------

std::string TCFG::GetAttr(std::string_view aKey, std::string_view aName,
                          std::string_view aDefault) {
  // A missing attribute gives the default. A present blank one gives "".
  return attrText(KeyNode(aKey), aName).value_or(std::string(aDefault));
}
std::string TCFG::GetAttr(std::string_view aKey, std::string_view aName, const char* aDefault) {
  return GetAttr(aKey, aName, aDefault ? std::string_view(aDefault) : std::string_view());
}
int32_t TCFG::GetAttr(std::string_view aKey, std::string_view aName, int32_t aDefault) {
  const auto text = attrText(KeyNode(aKey), aName);
  return text ? strToInt(*text, aDefault) : aDefault;
}
bool TCFG::GetAttr(std::string_view aKey, std::string_view aName, bool aDefault) {
  const auto text = attrText(KeyNode(aKey), aName);
  // As with values, a present attribute that is not "1" reads false rather than as the default.
  return text ? strToBool(*text) : aDefault;
}
float TCFG::GetAttr(std::string_view aKey, std::string_view aName, float aDefault) {
  const auto text = attrText(KeyNode(aKey), aName);
  return text ? strToSingle(*text, aDefault) : aDefault;
}
TDateTime TCFG::GetAttr(std::string_view aKey, std::string_view aName, TDateTime aDefault) {
  const auto text = attrText(KeyNode(aKey), aName);
  return text ? strToDateTime(*text, aDefault) : aDefault;
}
platform::StringList TCFG::GetAttr(std::string_view aKey, std::string_view aName,
                                   const platform::StringList& aDefault) {
  const auto text = attrText(KeyNode(aKey), aName);
  // A present but blank attribute gives an empty list, not aDefault.
  return text ? CFGstrToList(*text) : aDefault;
}

void TCFG::SetAttrText(std::string_view aKey, std::string_view aName, std::string_view aText) {
  XMLsetAttr(KeyNode(aKey), aName, aText);
  MarkChanged();
}

void TCFG::SetAttr(std::string_view aKey, std::string_view aName, std::string_view aValue) {
  SetAttrText(aKey, aName, aValue);
}
void TCFG::SetAttr(std::string_view aKey, std::string_view aName, const char* aValue) {
  SetAttrText(aKey, aName, aValue ? std::string_view(aValue) : std::string_view());
}
void TCFG::SetAttr(std::string_view aKey, std::string_view aName, int32_t aValue) {
  SetAttrText(aKey, aName, intToStr(aValue));
}
void TCFG::SetAttr(std::string_view aKey, std::string_view aName, bool aValue) {
  SetAttrText(aKey, aName, XMLboolToStr(aValue));
}
void TCFG::SetAttr(std::string_view aKey, std::string_view aName, float aValue) {
  SetAttrText(aKey, aName, CFGsingleToStr(aValue));
}
void TCFG::SetAttr(std::string_view aKey, std::string_view aName, TDateTime aValue) {
  SetAttrText(aKey, aName, XMLfloatToStr(aValue));
}
void TCFG::SetAttr(std::string_view aKey, std::string_view aName,
                   const platform::StringList& aValue) {
  SetAttrText(aKey, aName, CFGlistToStr(aValue));
}

void TCFG::EnsureAttrText(std::string_view aKey, std::string_view aName, std::string_view aText) {
  pugi::xml_node node = KeyNode(aKey);
  // Any existing attribute is kept, even an empty one. An absent one is written even when aText is
  // empty, unlike EnsureText.
  if (attrText(node, aName)) return;
  XMLsetAttr(node, aName, aText);
  MarkChanged();
}

void TCFG::EnsureAttr(std::string_view aKey, std::string_view aName, std::string_view aValue) {
  EnsureAttrText(aKey, aName, aValue);
}
void TCFG::EnsureAttr(std::string_view aKey, std::string_view aName, const char* aValue) {
  EnsureAttrText(aKey, aName, aValue ? std::string_view(aValue) : std::string_view());
}
void TCFG::EnsureAttr(std::string_view aKey, std::string_view aName, int32_t aValue) {
  EnsureAttrText(aKey, aName, intToStr(aValue));
}
void TCFG::EnsureAttr(std::string_view aKey, std::string_view aName, bool aValue) {
  EnsureAttrText(aKey, aName, XMLboolToStr(aValue));
}
void TCFG::EnsureAttr(std::string_view aKey, std::string_view aName, float aValue) {
  EnsureAttrText(aKey, aName, CFGsingleToStr(aValue));
}
void TCFG::EnsureAttr(std::string_view aKey, std::string_view aName, TDateTime aValue) {
  EnsureAttrText(aKey, aName, XMLfloatToStr(aValue));
}
void TCFG::EnsureAttr(std::string_view aKey, std::string_view aName,
                      const platform::StringList& aValue) {
  EnsureAttrText(aKey, aName, CFGlistToStr(aValue));
}
