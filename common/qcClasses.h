// Two small keyed lists that pair each value with an integer reference: the
// subject thesaurus keeps its broader, narrower and related subject numbers in
// TIntegerLists and its name index and see-references in TStringRefLists.
//
// Both keep their entries in insertion order and hold each value once (strings
// compared without regard to case); adding a value that is present only
// replaces its reference, so a value keeps the position and the spelling of
// its first Add. Both convert to and from one-line texts: CommaText (values
// only) and ValueList (value=reference pairs), read by the comma-text rules.
//
// Thread-safety: none; a list may be used from one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TIntegerListNode {
  int32_t Value = 0;
  int32_t Ref = 0;
};

struct TStringRefListNode {
  std::string Value;
  int32_t Ref = 0;
};

class TIntegerList {
 public:
  void Add(int32_t aInt) { Add(aInt, 0); }
  // Replaces the reference of a present value, or appends a new entry.
  void Add(int32_t aInt, int32_t aRef);
  void Clear() { zValues.clear(); }
  int Count() const { return static_cast<int>(zValues.size()); }
  bool InList(int32_t aInt) const { return IndexOfVal(aInt) >= 0; }
  // Adds every entry of aIL, with its reference, in aIL's order.
  void Merge(const TIntegerList& aIL);

  // Reference of the value, or DefaultRef when it is not in the list.
  int32_t Ref(int32_t aInt) const;
  // Value at Index (from 0), or 0 when Index is out of range.
  int32_t Val(int Index) const;

  int32_t DefaultRef() const { return zDefRef; }
  void SetDefaultRef(int32_t aRef) { zDefRef = aRef; }

  // "4,8,15". The setter empties the list and adds every item that is a
  // valid integer with reference 0; other items are skipped.
  std::string CommaText() const;
  void SetCommaText(std::string_view aText);
  // "4=0,8=2,15=0". The setter empties the list and adds every item whose
  // parts before and after its first "=" are both valid integers.
  std::string ValueList() const;
  void SetValueList(std::string_view aText);

 private:
  int IndexOfVal(int32_t aInt) const;

  std::vector<TIntegerListNode> zValues;
  int32_t zDefRef = -1;
};

class TStringRefList {
 public:
  // Replaces the reference of a value present ignoring case, or appends.
  void Add(std::string_view aStr, int32_t aRef);
  void Clear() { zValues.clear(); }
  int Count() const { return static_cast<int>(zValues.size()); }

  // Reference of the value equal to aStr ignoring case, or DefaultRef.
  int32_t Ref(std::string_view aStr) const;
  // Value at Index (from 0), or an empty string when Index is out of range.
  std::string Val(int Index) const;

  int32_t DefaultRef() const { return zDefRef; }
  void SetDefaultRef(int32_t aRef) { zDefRef = aRef; }

  // "\"Maths\",\"Music\"". The setter empties the list and adds every
  // non-blank item, unquoted and trimmed, with the current DefaultRef.
  std::string CommaText() const;
  void SetCommaText(std::string_view aText);
  // "\"Maths\"=1,\"Music\"=2". The setter empties the list and adds every
  // item whose name is not blank and whose reference is a valid integer.
  std::string ValueList() const;
  void SetValueList(std::string_view aText);

 private:
  int IndexOfStr(std::string_view aStr) const;

  std::vector<TStringRefListNode> zValues;
  int32_t zDefRef = -1;
};
