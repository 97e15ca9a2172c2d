// The subject thesaurus: subject headings with their see, see-also, broader
// and narrower references. A heading's identifier is its position in the
// list, from 0. The thesaurus is built by adding headings and references, by
// loading its own XML file (layout below) or by importing an AusMARC
// authority text file, and is searched into a caller's XML node.
//
// File layout: a document element holding one "Sub" element per heading, in
// identifier order, then one "See" element per see term. "Sub" carries "i"
// (identifier), "s" (heading) and "a", "w", "n" (the related, broader and
// narrower identifiers as comma text); "See" carries "i" (the identifier it
// points to) and "s" (the term). Identifiers in the file count from 1, so
// that "i" 0 or less never names a heading; loading gives each heading its
// new position and maps every reference to it, whatever the file's numbering.
//
// Thread-safety: Clear, LoadFromFile, SaveToFile and LoadFromAusMARC hold the
// list's write lock. The adders, SubByID, Count and Search take no lock and
// must not run while one of those runs on another thread.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "RWLock.h"
#include "qcClasses.h"

// One subject heading and the identifiers of the headings it refers to.
class TSubjectListNode {
 public:
  explicit TSubjectListNode(std::string_view aValue);

  const std::string& Value() const { return zValue; }  // trimmed
  const std::string& Upper() const { return zUpper; }  // Value in upper case

  TIntegerList Also;    // related headings (see also)
  TIntegerList Wide;    // broader headings
  TIntegerList Narrow;  // narrower headings

 private:
  std::string zValue;
  std::string zUpper;
};

class TSubjectList {
 public:
  explicit TSubjectList(std::string_view aName);
  TSubjectList(const TSubjectList&) = delete;
  TSubjectList& operator=(const TSubjectList&) = delete;

  const std::string& Name() const { return zName; }
  int Count() const { return static_cast<int>(zSubList.size()); }

  // Removes every heading and see term.
  void Clear();

  // Adds the trimmed heading and returns its identifier; a heading already
  // present (ignoring case) returns the existing identifier, an empty one -1.
  int AddSubject(std::string_view aSub);
  // Adds the trimmed, upper-cased see term pointing at aSubID; a term already
  // present is pointed at aSubID instead. False only for an empty term.
  bool AddSee(int aSubID, std::string_view aSee);
  // Adds aText as a heading and puts its identifier into the related,
  // broader or narrower list of heading aSubID. False when aText is empty or
  // aSubID names no heading; aText is added as a heading all the same.
  bool AddAlso(int aSubID, std::string_view aText);
  bool AddWide(int aSubID, std::string_view aText);
  bool AddNarrow(int aSubID, std::string_view aText);

  // The heading with identifier aID, or "" when there is none.
  std::string SubByID(int aID) const;

  // aBaseName + "/" + Name + ".qxd" when aBaseName is an existing folder,
  // otherwise aBaseName itself.
  std::string FileName(const std::string& aBaseName) const;

  // Replaces the list by the file's content and returns the file name. A
  // missing file leaves the list empty; an unreadable or malformed file ends
  // the load, keeping what was read, and is logged.
  std::string LoadFromFile(const std::string& aBaseName);
  // Writes the list to its file and returns the file name, or "" when the
  // file could not be written (the failure is logged).
  std::string SaveToFile(const std::string& aBaseName);
  // Replaces the list by the authority records of an AusMARC text file (one
  // subfield per line: tag in columns 1-3, code in column 7, data from
  // column 8; a line whose tag is "001" starts a record). A missing file
  // leaves the list empty.
  void LoadFromAusMARC(const std::string& aFileName);

  // Clears Results, sets its attribute "s" to the trimmed, upper-cased term
  // and appends one flat entry per hit, each an element with the attributes
  // "k" (kind) and "s" (a heading): "s" (k 2) for a heading containing the
  // term, followed by "a" (4), "w" (6) and "n" (7) for its related, broader
  // and narrower headings; then "e" (5) for the heading that a see term
  // containing the term points to. Stops after aMax hits, headings first;
  // "*" matches everything and lifts the limit. An empty term gives no
  // entries. Holds XMLlock's write side while it writes; throws EXMLError
  // for a nil node.
  void Search(std::string_view aSrchTerm, pugi::xml_node Results, int aMax) const;

 private:
  bool AddRef(int aSubID, std::string_view aText, TIntegerList TSubjectListNode::*aList);
  void ProcessRecord(const std::vector<std::string>& aLines);
  void ClearUnlocked();

  std::string zName;
  std::vector<TSubjectListNode> zSubList;
  // See terms (upper case) with the identifier each points to, in the order
  // first added, and an index from term to position.
  std::vector<TStringRefListNode> zSeeList;
  std::unordered_map<std::string, int> zSeeIndex;
  std::unordered_map<std::string, int> zTree;  // upper-case heading -> identifier
  platform::RWLock zLock;
};
