/*
 * Builds, stores and searches a subject thesaurus. Headings live in zSubList, where a heading's
 * position is its id, and zTree maps each upper-case heading to its id so that duplicates merge.
 * Each heading node holds Also, Wide and Narrow lists of heading ids. "See" terms live in
 * zSeeList, indexed by zSeeIndex, and each points at a heading id. The list is filled from AusMARC
 * authority files, whose lines are grouped into records and read through TAuthorityRecord, or
 * loaded from an XML file that writes ids from 1. Search writes matching headings with their
 * references, then matching see terms, into an XML node.
 */
#include "qxSubjectList.h"

#include <filesystem>
#include <fstream>
#include <string_view>

#include "Text.h"
#include "qcLog.h"
#include "qcXMLutils.h"

namespace {

void logLine(std::uint16_t level, const std::string& text) {
  // Nothing is logged when no AppLog exists.
  if (AppLog) AppLog->Log(level, text);
}

// ---- Thesaurus file ----------------------------------------------------------

// Identifiers are written from 1: position + 1.
// Written as appends: GCC 12 at -O3 warns, wrongly, that "literal" +
// std::string&& copies overlapping bytes (GCC bug 105329).
std::string fileRefs(const TIntegerList& aList) {
  std::string s;
  for (int k = 0; k < aList.Count(); ++k) s.append(",").append(std::to_string(aList.Val(k) + 1));
  // The leading comma is dropped, so positions 0 and 4 give "1,5", and an empty list gives "".
  return s.empty() ? s : s.substr(1);
}

// Adds to aList the positions that the file identifiers in aText were given.
void mapRefs(const std::string& aText, const std::unordered_map<int, int>& aIDs,
             TIntegerList& aList) {
  TIntegerList refs;
  refs.SetCommaText(aText);
  for (int k = 0; k < refs.Count(); ++k) {
    const auto it = aIDs.find(refs.Val(k));
    // Identifiers that name no loaded heading are dropped without notice.
    if (it != aIDs.end()) aList.Add(it->second);
  }
}

// ---- AusMARC records -------------------------------------------------------

// The tag number of columns 1-3: 0 for a blank tag (the caller continues
// the previous one), -1 for one that is not a number.
int tagNumber(std::string_view aLine) {
  // "550" gives 550, "  " gives 0 and "5a0" gives -1. A line shorter than three characters uses
  // what it has.
  const std::string tag = platform::trim(aLine.substr(0, 3));
  if (tag.empty()) return 0;
  int n = 0;
  for (char c : tag) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

bool isOneOf(int aTag, std::initializer_list<int> aTags) {
  for (int t : aTags)
    if (t == aTag) return true;
  return false;
}

bool isSubdivision(char aCode) { return aCode == 'x' || aCode == 'y' || aCode == 'z'; }

// The terms one authority record yields, gathered line by line.
struct TAuthorityRecord {
  std::string Heading;
  std::string See;      // pending see text
  std::string Related;  // pending related text
  // This is reset to 1 on each Flush, so a $w code applies only to the term pending with it.
  int State = 1;        // what Related is: 1 related, 2 broader, 3 narrower
  std::vector<std::string> Sees, Also, Wide, Narrow;

  // Moves the pending texts to their lists.
  void Flush() {
    if (!See.empty()) Sees.push_back(std::move(See));
    See.clear();
    if (Related.empty()) return;
    // For example, a 550 field with $w g puts its term in Wide.
    auto& terms = State == 2 ? Wide : State == 3 ? Narrow : Also;
    terms.push_back(std::move(Related));
    Related.clear();
    State = 1;
  }

  void Line(int aTag, int aPrevTag, char aCode, const std::string& aData) {
    // A reference field ends the pending term, except where a subdivision
    // line goes on with it.
    if (aTag >= 200 && !(isSubdivision(aCode) && aTag == aPrevTag)) Flush();
    if (isOneOf(aTag, {100, 110, 111, 130, 150, 151})) {
      if (aCode == 'a') Heading = aData;
      // Heading subdivisions join with " - ", whereas see and related subdivisions join with a
      // single space.
      if (isSubdivision(aCode)) Heading += " - " + aData;
    } else if (isOneOf(aTag, {430, 450, 451})) {
      if (aCode == 'a') See = aData;
      if (isSubdivision(aCode)) See += " " + aData;
    } else if (isOneOf(aTag, {530, 550, 551, 555})) {
      if (aCode == 'a') Related = aData;
      if (aCode == 'w' && aData == "g") State = 2;
      if (aCode == 'w' && aData == "h") State = 3;
      if (isSubdivision(aCode)) Related += " " + aData;
    }
  }
};

bool isRecordStart(std::string_view aLine) { return platform::trim(aLine.substr(0, 3)) == "001"; }

}  // namespace

// ---- TSubjectListNode --------------------------------------------------------

TSubjectListNode::TSubjectListNode(std::string_view aValue)
    : zValue(platform::trim(aValue)), zUpper(platform::upperAscii(zValue)) {}

// ---- TSubjectList ------------------------------------------------------------

TSubjectList::TSubjectList(std::string_view aName) : zName(aName) {}

void TSubjectList::Clear() {
  platform::WriteGuard lock(zLock);
  ClearUnlocked();
}

void TSubjectList::ClearUnlocked() {
  zSubList.clear();
  zSeeList.clear();
  zSeeIndex.clear();
  zTree.clear();
}

int TSubjectList::AddSubject(std::string_view aSub) {
  const std::string sub = platform::trim(aSub);
  if (sub.empty()) return -1;
  // The key is upper-case, so "Birds" and "BIRDS" share one id and the first spelling is kept. A
  // new heading's id is Count() before the insert, that is, the next position.
  const auto [it, added] = zTree.try_emplace(platform::upperAscii(sub), Count());
  if (added) zSubList.emplace_back(sub);
  return it->second;
}

bool TSubjectList::AddSee(int aSubID, std::string_view aSee) {
  const std::string see = platform::upperAscii(platform::trim(aSee));
  if (see.empty()) return false;
  const auto [it, added] = zSeeIndex.try_emplace(see, static_cast<int>(zSeeList.size()));
  // A see term stored again is re-pointed at the newest aSubID instead of being added twice.
  if (added)
    zSeeList.push_back({see, aSubID});
  else
    zSeeList[it->second].Ref = aSubID;
  return true;
}

bool TSubjectList::AddRef(int aSubID, std::string_view aText,
                          TIntegerList TSubjectListNode::*aList) {
  // The referenced text becomes a heading of its own before aSubID is checked.
  const int id = AddSubject(aText);
  if (id < 0 || aSubID < 0 || aSubID >= Count()) return false;
  (zSubList[aSubID].*aList).Add(id);
  return true;
}

bool TSubjectList::AddAlso(int aSubID, std::string_view aText) {
  return AddRef(aSubID, aText, &TSubjectListNode::Also);
}

bool TSubjectList::AddWide(int aSubID, std::string_view aText) {
  return AddRef(aSubID, aText, &TSubjectListNode::Wide);
}

bool TSubjectList::AddNarrow(int aSubID, std::string_view aText) {
  return AddRef(aSubID, aText, &TSubjectListNode::Narrow);
}

std::string TSubjectList::SubByID(int aID) const {
  // An out-of-range id gives "", which Search uses to skip see terms that point nowhere.
  return aID >= 0 && aID < Count() ? zSubList[aID].Value() : std::string();
}

std::string TSubjectList::FileName(const std::string& aBaseName) const {
  std::error_code ec;
  // For a directory, the file is zName plus ".qxd" inside it; otherwise aBaseName is itself the
  // file path.
  if (std::filesystem::is_directory(aBaseName, ec)) return aBaseName + "/" + zName + ".qxd";
  return aBaseName;
}

std::string TSubjectList::SaveToFile(const std::string& aBaseName) {
  const std::string file = FileName(aBaseName);
  platform::WriteGuard lock(zLock);
  try {
    const TXMLDoc doc = XMLnewDoc("SubjectList");
    pugi::xml_node root = doc->document_element();
    for (int i = 0; i < Count(); ++i) {
      const TSubjectListNode& node = zSubList[i];
      pugi::xml_node sub = root.append_child("Sub");
      // Headings and see targets are written 1-based, matching fileRefs.
      XMLsetAttr(sub, "i", i + 1);
      XMLsetAttr(sub, "s", node.Value());
      XMLsetAttr(sub, "a", fileRefs(node.Also));
      XMLsetAttr(sub, "w", fileRefs(node.Wide));
      XMLsetAttr(sub, "n", fileRefs(node.Narrow));
    }
    for (const TStringRefListNode& term : zSeeList) {
      pugi::xml_node see = root.append_child("See");
      XMLsetAttr(see, "i", term.Ref + 1);
      XMLsetAttr(see, "s", term.Value);
    }
    XMLsaveFile(doc, file);
    // The result is the saved path. Any exception is logged at level 1 and gives an empty text
    // instead.
    return file;
  } catch (const std::exception& e) {
    logLine(1, "Subject List : not saved : " + std::string(e.what()));
    return {};
  }
}

std::string TSubjectList::LoadFromFile(const std::string& aBaseName) {
  const std::string file = FileName(aBaseName);
  platform::WriteGuard lock(zLock);
  // The list is cleared before the existence check, so a missing file leaves the list empty and
  // still returns the path.
  ClearUnlocked();
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return file;
  try {
    const TXMLDoc doc = XMLloadFile(file);
    const pugi::xml_node root = doc->document_element();
    // Headings first, so that references may point forward; each file
    // identifier maps to the position its heading is given here.
    std::unordered_map<int, int> ids;
    std::vector<std::pair<int, pugi::xml_node>> subs;
    for (pugi::xml_node child : root.children()) {
      if (!platform::sameText(child.name(), "Sub")) continue;
      const int i = XMLgetAttr(child, "i", int32_t{0});
      const std::string s = XMLgetAttr(child, "s", "");
      // Entries with no text or a non-positive identifier are skipped. A heading seen twice maps
      // to its first id, so references from both entries land on it.
      if (s.empty() || i <= 0) continue;
      const int id = AddSubject(s);
      ids.try_emplace(i, id);
      subs.emplace_back(id, child);
    }
    for (const auto& [id, child] : subs) {
      mapRefs(XMLgetAttr(child, "a", ""), ids, zSubList[id].Also);
      mapRefs(XMLgetAttr(child, "w", ""), ids, zSubList[id].Wide);
      mapRefs(XMLgetAttr(child, "n", ""), ids, zSubList[id].Narrow);
    }
    for (pugi::xml_node child : root.children()) {
      if (!platform::sameText(child.name(), "See")) continue;
      const auto it = ids.find(XMLgetAttr(child, "i", int32_t{0}));
      // See entries whose identifier names no loaded heading are dropped.
      if (it != ids.end()) AddSee(it->second, XMLgetAttr(child, "s", ""));
    }
  } catch (const std::exception& e) {
    // Whatever was loaded before the error stays in the list.
    logLine(1, "Subject List : " + std::string(e.what()));
  }
  return file;
}

void TSubjectList::LoadFromAusMARC(const std::string& aFileName) {
  platform::WriteGuard lock(zLock);
  ClearUnlocked();
  // The file is opened in binary mode, so each line's trailing '\r' is removed by hand below.
  std::ifstream in(aFileName, std::ios::binary);
  if (!in) return;
  std::vector<std::string> record;
  bool started = false;
  int logged = 0;
  const auto process = [&] {
    ProcessRecord(record);
    // Progress is logged whenever the count reaches a multiple of 10000. logged stops a repeat
    // when a record adds no heading and the count stays, say, at 20000.
    if (Count() > logged && Count() % 10000 == 0) {
      logged = Count();
      logLine(3, "Subject List : " + std::to_string(Count()));
    }
  };
  std::string line;
  for (bool first = true; std::getline(in, line); first = false) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::erase(line, '\0');  // not text; a heading cannot carry it into XML
    if (first && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    // Blank lines and lines starting with '%' are skipped.
    if (platform::trim(line).empty() || line[0] == '%') continue;
    if (isRecordStart(line)) {
      // A record is processed when the next 001 line arrives. Lines before the first 001 are
      // discarded when the record is cleared.
      if (started) process();
      record.clear();
      started = true;
    }
    record.push_back(line);
  }
  // The last record is processed at end of file. A file with no 001 line at all is processed as
  // one record.
  if (!record.empty()) process();
  logLine(3, "Subject List : " + std::to_string(Count()) + " records");
}

// Columns 1-3 hold the tag, column 7 the subfield code, columns 8 on the data.
void TSubjectList::ProcessRecord(const std::vector<std::string>& aLines) {
  TAuthorityRecord rec;
  // The tag stays -1 until the first numbered line, and blank-tag lines continue the last tag.
  int tag = -1;
  for (const std::string& line : aLines) {
    const int prevTag = tag;
    const int number = tagNumber(line);
    if (number != 0) tag = number;
    const char code = line.size() > 6 ? line[6] : '\0';
    const std::string data = line.size() > 7 ? platform::trim(line.substr(7)) : std::string();
    rec.Line(tag, prevTag, code, data);
  }
  // The final flush saves terms still pending when the record ends.
  rec.Flush();
  const int id = AddSubject(rec.Heading);
  if (id < 0) return;  // nothing to hang the references on
  // Each reference text becomes a heading of its own through AddRef.
  for (const auto& t : rec.Also) AddAlso(id, t);
  for (const auto& t : rec.Wide) AddWide(id, t);
  for (const auto& t : rec.Narrow) AddNarrow(id, t);
  for (const auto& t : rec.Sees) AddSee(id, t);
}

// ---- Search ------------------------------------------------------------------

namespace {

void addEntry(pugi::xml_node aResults, const char* aName, int32_t aKind, const std::string& aSub) {
  // Each entry is an element named aName, with its kind in "k" and the heading text in "s".
  pugi::xml_node entry = aResults.append_child(aName);
  XMLsetAttr(entry, "k", aKind);
  XMLsetAttr(entry, "s", aSub);
}

}  // namespace

void TSubjectList::Search(std::string_view aSrchTerm, pugi::xml_node Results, int aMax) const {
  // Both the term and each Upper() are upper-cased, so matching ignores ASCII case.
  const std::string term = platform::upperAscii(platform::trim(aSrchTerm));
  // Search throws when XMLlock is unset, and holds it while it writes into Results.
  if (!XMLlock) throw EXMLError("XML utilities are not initialised");
  platform::WriteGuard lock(*XMLlock);
  // Results is cleared and stamped with the term even when the term is empty, in which case it
  // gets no entries.
  XMLclearNode(Results);
  XMLsetAttr(Results, "s", term);
  if (term.empty()) return;
  const bool all = term == "*";
  const auto matches = [&](const std::string& upper) {
    return all || upper.find(term) != std::string::npos;
  };
  int count = 0;
  // aMax counts matched headings and see terms, not entries. A heading with three references adds
  // four entries but counts once. "*" ignores aMax.
  for (int i = 0; i < Count() && (all || count < aMax); ++i) {
    const TSubjectListNode& node = zSubList[i];
    if (!matches(node.Upper())) continue;
    addEntry(Results, "s", 2, node.Value());
    for (int k = 0; k < node.Also.Count(); ++k)
      addEntry(Results, "a", 4, SubByID(node.Also.Val(k)));
    for (int k = 0; k < node.Wide.Count(); ++k)
      addEntry(Results, "w", 6, SubByID(node.Wide.Val(k)));
    for (int k = 0; k < node.Narrow.Count(); ++k)
      addEntry(Results, "n", 7, SubByID(node.Narrow.Val(k)));
    ++count;
  }
  // See terms come after the headings and share what remains of aMax: with aMax 10 and 8 headings
  // matched, at most 2 see terms follow.
  for (std::size_t k = 0; k < zSeeList.size() && (all || count < aMax); ++k) {
    const std::string target = SubByID(zSeeList[k].Ref);
    if (target.empty() || !matches(zSeeList[k].Value)) continue;
    // A see entry carries the heading it points at, not the see text that matched.
    addEntry(Results, "e", 5, target);
    ++count;
  }
}
