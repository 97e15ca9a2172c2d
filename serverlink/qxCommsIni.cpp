// The server's INI files, read and written remotely: "iniget", "iniset",
// "iniclear" and "inisection".
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "Text.h"
#include "qxComms.h"
#include "qxCommsInternal.h"

namespace {

// Lists travel as their items joined by this character, nothing quoted.
constexpr char kListSeparator = '\x12';

// The choice of INI file travels as this one-character text in the "W" parameter of every request
// below.
std::string WhichText(char aWhich) { return std::string(1, aWhich); }

// The whole trimmed text as a finite real in the current numeric locale.
bool TextToFloat(const std::string& aText, double& aValue) {
  // The text is trimmed first, so surrounding spaces are accepted, and a blank text is refused
  // rather than read as 0.
  const std::string text = platform::trim(aText);
  if (text.empty()) return false;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The whole text must parse. "1.5x" stops strtod at 'x' and is refused. A value that overflows
  // to infinity, or a NaN text, is refused by isfinite. On refusal aValue is left untouched.
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return false;
  aValue = value;
  return true;
}

// "True"/"False" in any case, or an integer (0 false, any other true).
bool TextToBool(const std::string& aText, bool aDefault) {
  const std::string text = platform::trim(aText);
  // The comparison ignores case, so "TRUE" and "False" both match.
  if (platform::sameText(text, "true")) return true;
  if (platform::sameText(text, "false")) return false;
  // Any integer text works: "-1", as CommsBoolText sends, gives true and "0" gives false. Anything
  // else falls back to aDefault.
  if (auto number = platform::toInt64(text)) return *number != 0;
  return aDefault;
}

// Every separator splits and empty items are kept: "a", separator, separator, "b" gives the three
// items "a", "" and "b".
std::vector<std::string> SplitList(const std::string& aText) {
  std::vector<std::string> items;
  // An empty text yields no items rather than one empty item, so an empty value reads back as an
  // empty list.
  if (aText.empty()) return items;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = aText.find(kListSeparator, start);
    items.push_back(aText.substr(start, end - start));
    // When no separator is left, end is npos and substr takes the rest, so the last item is pushed
    // before returning.
    if (end == std::string::npos) return items;
    start = end + 1;
  }
}

std::string JoinList(const platform::StringList& aList) {
  std::string text;
  // Items are joined as they are, so an item that itself holds kListSeparator comes back from
  // SplitList as two items.
  for (std::size_t i = 0; i < aList.count(); ++i) {
    if (i > 0) text += kListSeparator;
    text += aList[i];
  }
  return text;
}

}  // namespace

// ---- Reading ----------------------------------------------------------------

std::string TQXcomms::xxGetQXini(char WhichINI, const std::string& Section,
                                 const std::string& Ident, const std::string& Default) const {
  TCommsTraceScope scope("xxGetQXini : W=" + WhichText(WhichINI) + "  S=" + Section +
                         "  I=" + Ident);
  // xxRequest fills this document with the server's reply. Only the root element's Value attribute
  // is read from it.
  TXMLDoc doc = XMLnewDoc("root");
  xxRequest("iniget",
            xxParams({xxParam("W", WhichText(WhichINI)), xxParam("S", Section), xxParam("P", Ident),
                      xxParam("V", Default)}),
            doc);
  // Default goes to the server as "V", and the server's answer is what is returned. If the reply
  // has no Value attribute, this gives "" here, not Default.
  const std::string result = XMLgetAttr(doc->document_element(), "Value", "");
  CommsTrace(result);
  return result;
}

std::string TQXcomms::GetQXini(char WhichINI, const std::string& Section, const std::string& Ident,
                               const std::string& Default) const {
  TCommsTraceScope scope("GetQXini (String)");
  // Each public reader takes zLock once and then calls xxGetQXini, which takes no lock itself.
  platform::WriteGuard guard(zLock);
  return xxGetQXini(WhichINI, Section, Ident, Default);
}

std::string TQXcomms::GetQXini(char WhichINI, const std::string& Section, const std::string& Ident,
                               const char* Default) const {
  // A null Default is sent as an empty text.
  return GetQXini(WhichINI, Section, Ident, std::string(Default ? Default : ""));
}

int32_t TQXcomms::GetQXini(char WhichINI, const std::string& Section, const std::string& Ident,
                           int32_t Default) const {
  TCommsTraceScope scope("GetQXini (Integer)");
  platform::WriteGuard guard(zLock);
  // Default is sent as decimal text, for example 42 as "42". A reply that toInt32 cannot read,
  // such as "" or "abc", gives back Default.
  const std::string text = xxGetQXini(WhichINI, Section, Ident, std::to_string(Default));
  return platform::toInt32(text).value_or(Default);
}

bool TQXcomms::GetQXini(char WhichINI, const std::string& Section, const std::string& Ident,
                        bool Default) const {
  TCommsTraceScope scope("GetQXini : Boolean");
  platform::WriteGuard guard(zLock);
  // Default travels as "-1" or "0", and the reply goes through TextToBool. So "True", "0" and "7"
  // are all understood, and unreadable text gives Default.
  return TextToBool(xxGetQXini(WhichINI, Section, Ident, CommsBoolText(Default)), Default);
}

float TQXcomms::GetQXini(char WhichINI, const std::string& Section, const std::string& Ident,
                         float Default) const {
  TCommsTraceScope scope("GetQXini : Single");
  platform::WriteGuard guard(zLock);
  double value = 0;
  // The reply is parsed as a double and checked against FLT_MAX, so "1E40" yields Default instead
  // of an infinite float.
  if (!TextToFloat(xxGetQXini(WhichINI, Section, Ident, CommsSingleText(Default)), value) ||
      std::fabs(value) > FLT_MAX) {
    return Default;
  }
  return static_cast<float>(value);
}

TDateTime TQXcomms::GetQXini(char WhichINI, const std::string& Section, const std::string& Ident,
                             TDateTime Default) const {
  TCommsTraceScope scope("GetQXini : DateTime");
  platform::WriteGuard guard(zLock);
  double value = 0;
  // A date-time travels as its real value with 15 significant digits. A readable reply becomes the
  // TDateTime directly; unreadable text yields Default.
  return TextToFloat(xxGetQXini(WhichINI, Section, Ident, CommsRealText(Default)), value) ? value
                                                                                          : Default;
}

bool TQXcomms::GetQXini(char WhichINI, const std::string& Section, const std::string& Ident,
                        platform::StringList& TheList) const {
  TCommsTraceScope scope("GetQXini : List");
  platform::WriteGuard guard(zLock);
  // The request uses an empty default, so a missing entry gives an empty list. The result is true
  // only when at least one item arrived.
  TheList = platform::StringList(SplitList(xxGetQXini(WhichINI, Section, Ident, "")));
  return !TheList.empty();
}

// ---- Writing ----------------------------------------------------------------

bool TQXcomms::xxSetQXini(char WhichINI, const std::string& Section, const std::string& Ident,
                          const std::string& Value) const {
  TCommsTraceScope scope("xxSetQXini : W=" + WhichText(WhichINI) + "  S=" + Section +
                         "  I=" + Ident + " V=" + Value);
  TXMLDoc doc = XMLnewDoc("root");
  xxRequest("iniset",
            xxParams({xxParam("W", WhichText(WhichINI)), xxParam("S", Section), xxParam("P", Ident),
                      xxParam("V", Value)}),
            doc);
  // Success is the reply root's OK attribute, which counts as false when absent.
  return XMLgetAttr(doc->document_element(), "OK", false);
}

bool TQXcomms::SetQXini(char WhichINI, const std::string& Section, const std::string& Ident,
                        const std::string& Value) const {
  platform::WriteGuard guard(zLock);
  // Every typed writer below funnels into this overload, so each write is one "iniset" request
  // made under zLock.
  return xxSetQXini(WhichINI, Section, Ident, Value);
}

bool TQXcomms::SetQXini(char WhichINI, const std::string& Section, const std::string& Ident,
                        const char* Value) const {
  return SetQXini(WhichINI, Section, Ident, std::string(Value ? Value : ""));
}

bool TQXcomms::SetQXini(char WhichINI, const std::string& Section, const std::string& Ident,
                        int32_t Value) const {
  // Integers are written as decimal text, the same form the integer reader sends as its default.
  return SetQXini(WhichINI, Section, Ident, std::to_string(Value));
}

bool TQXcomms::SetQXini(char WhichINI, const std::string& Section, const std::string& Ident,
                        bool Value) const {
  // Booleans go as "-1" or "0", which TextToBool reads back.
  return SetQXini(WhichINI, Section, Ident, CommsBoolText(Value));
}

bool TQXcomms::SetQXini(char WhichINI, const std::string& Section, const std::string& Ident,
                        float Value) const {
  // Singles keep up to 7 significant digits, so reading back gives the float that was written.
  return SetQXini(WhichINI, Section, Ident, CommsSingleText(Value));
}

bool TQXcomms::SetQXini(char WhichINI, const std::string& Section, const std::string& Ident,
                        TDateTime Value) const {
  // Date-times go as reals with 15 significant digits, the form the date-time reader parses.
  return SetQXini(WhichINI, Section, Ident, CommsRealText(Value));
}

bool TQXcomms::SetQXini(char WhichINI, const std::string& Section, const std::string& Ident,
                        const platform::StringList& Value) const {
  // The list is sent as one value; an empty list writes an empty text, which reads back as an
  // empty list.
  return SetQXini(WhichINI, Section, Ident, JoinList(Value));
}

// ---- Sections ---------------------------------------------------------------

bool TQXcomms::ClearQXiniSection(char WhichINI, const std::string& Section) const {
  TCommsTraceScope scope("ClearQXiniSection : W=" + WhichText(WhichINI) + "  S=" + Section);
  TXMLDoc doc = XMLnewDoc("root");
  // The server empties the section; the result is the reply root's OK attribute.
  xxRequest("iniclear", xxParams({xxParam("W", WhichText(WhichINI)), xxParam("S", Section)}), doc);
  return XMLgetAttr(doc->document_element(), "OK", false);
}

bool TQXcomms::GetQXiniSection(char WhichINI, const std::string& Section,
                               platform::StringList& TheList) const {
  TCommsTraceScope scope("xxGetQXiniSection : W=" + WhichText(WhichINI) + "  S=" + Section);
  // The list is emptied before the request, so a reply without entries leaves it empty.
  TheList.clear();
  TXMLDoc doc = XMLnewDoc("root");
  xxRequest("inisection", xxParams({xxParam("W", WhichText(WhichINI)), xxParam("S", Section)}),
            doc);
  const pugi::xml_node root = doc->document_element();
  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    // Each element child of the reply root becomes one "name=text" line, so <Port>80</Port> gives
    // "Port=80". Text and comment nodes are skipped.
    TheList.add(std::string(child.name()) + "=" + child.text().get());
  }
  // The list keeps whatever entries arrived even when OK is absent and false is returned.
  return XMLgetAttr(root, "OK", false);
}

bool TQXcomms::SetQXiniSection(char WhichINI, const std::string& Section,
                               const platform::StringList& TheList) const {
  TCommsTraceScope scope("xxSetQXinisection : W=" + WhichText(WhichINI) + "  S=" + Section);
  // The section is cleared first, so after success it holds exactly TheList. If clearing fails,
  // nothing is written.
  bool ok = ClearQXiniSection(WhichINI, Section);
  // The loop stops at the first failed write, leaving the section holding only the lines written
  // before it.
  for (std::size_t i = 0; ok && i < TheList.count(); ++i) {
    const std::string& line = TheList[i];
    // The line splits at its first '=', so "a=b=c" sets ident "a" to "b=c". A line without '='
    // uses the whole line as the ident with an empty value.
    const std::size_t eq = line.find('=');
    ok = xxSetQXini(WhichINI, Section, line.substr(0, eq),
                    eq == std::string::npos ? std::string() : line.substr(eq + 1));
  }
  return ok;
}
