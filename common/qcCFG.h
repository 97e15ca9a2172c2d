// A settings store kept as one XML document and saved as a configuration
// (".cfg") file. A setting is addressed by a key path of nested elements,
// "Server/Paths", and a name: a value is the text of the child element of
// that name under the key's last element, an attribute is an attribute of the
// key's last element. Element names match without regard to case and are
// created with the spelling of the request; resolving a key creates the
// elements it names, so even a read can add elements.
//
// Typed values have one text form each: integers in decimal, booleans "1" or
// "0" (only "1" reads as true), reals and date-times (as their day count)
// with "." as decimal point (either "." or the locale's separator reads),
// string lists joined with the record separator (character 30), an item that
// holds that character or a double quote, that is empty, or that starts or
// ends with a blank or control character being enclosed in double quotes
// with inner quotes doubled. Readers give the caller's default for missing
// or unconvertible text; with AutoSave set, a missing value's default is
// written into the document (never into the file by itself).
//
// Every change stamps the root element's attribute "changed" with local time
// in whole seconds since 1899-12-30, the stamp the XML writers use; Changed
// reads it back as written.
//
// Errors of the XML layer (malformed files, unwritable files, key steps that
// are not element names) propagate as EXMLError; the store catches nothing.
//
// Thread-safety: a store is used from one thread at a time. The value reads
// and writes take XMLlock (qcXMLutilsInit() must have run).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "DateTime.h"
#include "StringList.h"
#include "qcXMLutils.h"

class TCFG {
 public:
  // An empty store: a document with the root element "root", stamped.
  TCFG();
  // Empties the document without saving it.
  ~TCFG();
  TCFG(const TCFG&) = delete;
  TCFG& operator=(const TCFG&) = delete;

  // Replaces the settings by those of the file and makes it the store's
  // file. A file that does not exist gives an empty root (its name kept).
  // A file that does not parse throws and leaves the store as it was.
  void LoadFromCFG(const std::string& aCFGname);
  // Writes the document to FileName; throws EXMLError when there is none or
  // it cannot be written.
  void Save();
  void SaveAs(const std::string& aCFGname);

  // The element of the key, created as needed: steps are separated by "/"
  // and trimmed, blank steps are skipped, so "" is the root and "a / b",
  // "a/b" and "a/b/" are one key.
  pugi::xml_node KeyNode(std::string_view aKey);

  // Values: the trimmed text of the child aName of the key's element.
  std::string GetValue(std::string_view aKey, std::string_view aName, std::string_view aDefault);
  std::string GetValue(std::string_view aKey, std::string_view aName, const char* aDefault);
  int32_t GetValue(std::string_view aKey, std::string_view aName, int32_t aDefault);
  bool GetValue(std::string_view aKey, std::string_view aName, bool aDefault);
  float GetValue(std::string_view aKey, std::string_view aName, float aDefault);
  TDateTime GetValue(std::string_view aKey, std::string_view aName, TDateTime aDefault);
  // Fills aSL with the items of the value (empty when there is none).
  void GetList(std::string_view aKey, std::string_view aName, platform::StringList& aSL);

  void SetValue(std::string_view aKey, std::string_view aName, std::string_view aValue);
  void SetValue(std::string_view aKey, std::string_view aName, const char* aValue);
  void SetValue(std::string_view aKey, std::string_view aName, int32_t aValue);
  void SetValue(std::string_view aKey, std::string_view aName, bool aValue);
  void SetValue(std::string_view aKey, std::string_view aName, float aValue);
  void SetValue(std::string_view aKey, std::string_view aName, TDateTime aValue);
  void SetValue(std::string_view aKey, std::string_view aName, const platform::StringList& aValue);

  // Writes the value only when the present text is blank and the value's
  // text is not empty.
  void EnsureValue(std::string_view aKey, std::string_view aName, std::string_view aValue);
  void EnsureValue(std::string_view aKey, std::string_view aName, const char* aValue);
  void EnsureValue(std::string_view aKey, std::string_view aName, int32_t aValue);
  void EnsureValue(std::string_view aKey, std::string_view aName, bool aValue);
  void EnsureValue(std::string_view aKey, std::string_view aName, float aValue);
  void EnsureValue(std::string_view aKey, std::string_view aName, TDateTime aValue);
  void EnsureValue(std::string_view aKey, std::string_view aName,
                   const platform::StringList& aValue);

  // Attributes of the key's element: the trimmed text when the attribute
  // exists (converted by the type's text form), else the default.
  std::string GetAttr(std::string_view aKey, std::string_view aName, std::string_view aDefault);
  std::string GetAttr(std::string_view aKey, std::string_view aName, const char* aDefault);
  int32_t GetAttr(std::string_view aKey, std::string_view aName, int32_t aDefault);
  bool GetAttr(std::string_view aKey, std::string_view aName, bool aDefault);
  float GetAttr(std::string_view aKey, std::string_view aName, float aDefault);
  TDateTime GetAttr(std::string_view aKey, std::string_view aName, TDateTime aDefault);
  platform::StringList GetAttr(std::string_view aKey, std::string_view aName,
                               const platform::StringList& aDefault);

  // Attribute texts are stored trimmed.
  void SetAttr(std::string_view aKey, std::string_view aName, std::string_view aValue);
  void SetAttr(std::string_view aKey, std::string_view aName, const char* aValue);
  void SetAttr(std::string_view aKey, std::string_view aName, int32_t aValue);
  void SetAttr(std::string_view aKey, std::string_view aName, bool aValue);
  void SetAttr(std::string_view aKey, std::string_view aName, float aValue);
  void SetAttr(std::string_view aKey, std::string_view aName, TDateTime aValue);
  void SetAttr(std::string_view aKey, std::string_view aName, const platform::StringList& aValue);

  // Sets the attribute only when the element has no attribute of that name
  // (an existing empty one is kept).
  void EnsureAttr(std::string_view aKey, std::string_view aName, std::string_view aValue);
  void EnsureAttr(std::string_view aKey, std::string_view aName, const char* aValue);
  void EnsureAttr(std::string_view aKey, std::string_view aName, int32_t aValue);
  void EnsureAttr(std::string_view aKey, std::string_view aName, bool aValue);
  void EnsureAttr(std::string_view aKey, std::string_view aName, float aValue);
  void EnsureAttr(std::string_view aKey, std::string_view aName, TDateTime aValue);
  void EnsureAttr(std::string_view aKey, std::string_view aName,
                  const platform::StringList& aValue);

  // The whole document as text; the setter replaces the document by the
  // parsed text (throws EXMLError on malformed text, leaving it as it was).
  std::string XML() const;
  void SetXML(std::string_view aText);

  bool AutoSave() const { return zAutoSave; }
  void SetAutoSave(bool aAutoSave) { zAutoSave = aAutoSave; }
  const std::string& FileName() const { return zFileName; }
  // The root's "changed" stamp (see above); 0 when it is missing or invalid.
  int64_t Changed() const;

 private:
  pugi::xml_node Root() const { return zXML->document_element(); }
  void MarkChanged();
  void SetText(std::string_view aKey, std::string_view aName, std::string_view aText);
  void EnsureText(std::string_view aKey, std::string_view aName, std::string_view aText);
  void SetAttrText(std::string_view aKey, std::string_view aName, std::string_view aText);
  void EnsureAttrText(std::string_view aKey, std::string_view aName, std::string_view aText);

  TXMLDoc zXML;
  bool zAutoSave = false;
  std::string zFileName;
};

// The text forms of the store, for the typed values that have one.
std::string CFGsingleToStr(float aValue);
std::string CFGlistToStr(const platform::StringList& aSL);
platform::StringList CFGstrToList(std::string_view aText);
