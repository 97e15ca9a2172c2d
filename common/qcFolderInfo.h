// The contents of one folder: its subfolders by name and its files with
// existence flag, name, title, build version, size and date-time. A
// TFolderInfo is filled by listing a local folder or from a folder listing the
// library server sends, written to and read from XML, searched by file name
// and sorted; the server link compares a local listing with the server's to
// decide which files to fetch and which to delete.
//
// Listing a folder skips every entry whose name begins with "."; each file's
// version is its build version ("8.8j [856]"), empty when it has none or its
// version information cannot be read (such a file is still listed, so one bad
// file never hides the others); date-times are local at the two-second
// resolution of a DOS file date.
//
// XML forms. A file written by TFileInfo::WriteToXMLnode carries the compact
// attributes E (exists, "1"/"0"), N (name), T (date-time as a day count),
// S (size) and V (version); the title is not written. A server listing
// (TFolderInfo::ReadFromXMLnode) has the path in the attribute P, one element
// Folder per subfolder (attribute N) and one element File per file with the
// long attributes Name, Title, DT, Ver and Size; a long attribute overrides
// the compact one, and a missing one leaves what the compact form gave.
//
// Thread-safety: an object is used from one thread at a time. The XML value
// reads and writes take XMLlock; building the child elements does not, so a
// node that other threads read is written under XMLlock by the caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "DateTime.h"
#include "qcXMLutils.h"

enum TFolderSortOrder { fsoNone, fsoName, fsoSize, fsoVer, fsoDateTime };

class TFileInfo {
 public:
  TFileInfo(bool aExists, std::string aName, std::string aVer, int64_t aSize, TDateTime aDT);
  // From the compact attributes of the element.
  explicit TFileInfo(pugi::xml_node aNode);
  // Looks the path up: Exists tells whether it was found; when it was, Size
  // and DT (local, to the millisecond) and Ver come from the file. Name and
  // Title stay empty.
  explicit TFileInfo(const std::string& aFileName);

  bool Exists() const { return zExists; }
  const std::string& Name() const { return zName; }
  const std::string& Title() const { return zTitle; }
  const std::string& Ver() const { return zVer; }
  int64_t Size() const { return zSize; }
  TDateTime DT() const { return zDT; }

  void WriteToXMLnode(pugi::xml_node aNode) const;
  void ReadFromXMLnode(pugi::xml_node aNode);

 private:
  friend class TFolderInfo;

  bool zExists = false;
  std::string zName;
  std::string zTitle;
  std::string zVer;
  int64_t zSize = 0;
  TDateTime zDT = 0;
};

class TFolderInfo {
 public:
  const std::string& Folder() const { return zFolder; }
  // Lists the folder: Clear(), then, when aFolder is an existing folder,
  // every entry matching FileSpec in the order the file system gives them.
  // A path that is not a folder leaves Folder and both lists empty.
  void SetFolder(const std::string& aFolder);
  const std::string& FileSpec() const { return zSpec; }
  void SetFileSpec(std::string aSpec) { zSpec = std::move(aSpec); }

  int FileCount() const { return static_cast<int>(zFiles.size()); }
  int FolderCount() const { return static_cast<int>(zFolders.size()); }
  // The entry at Index, or nullptr out of range; valid until the list changes.
  const TFileInfo* Files(int Index) const;
  // The folder and the file's name joined with "/" (just the name when the
  // folder is empty); empty out of range.
  std::string FileNames(int Index) const;
  // The subfolder name at Index; empty out of range.
  std::string Folders(int Index) const;

  void Clear();
  void AddFolder(std::string aName);
  void AddFile(bool aExists, std::string aName, std::string aVer, int64_t aSize, TDateTime aDT);

  // Position of the first file named aName ignoring case, or -1.
  int FileIndex(std::string_view aName) const;
  bool Exists(std::string_view aName) const { return FileIndex(aName) >= 0; }

  // Sorts the files ascending by the key (names and versions by byte value,
  // so upper case first); equal keys may change places. fsoNone does nothing.
  void Sort(TFolderSortOrder aFSO);

  // Replaces the node's attributes and children by the attributes Files and
  // Folders (the counts), a Folder element per subfolder and a File element
  // per file in the compact form. The folder path is not written.
  void WriteToXMLnode(pugi::xml_node aNode) const;
  // Reads a server listing (see above); other child elements are ignored.
  void ReadFromXMLnode(pugi::xml_node aNode);

 private:
  std::string zFolder;
  std::string zSpec = "*.*";
  std::vector<TFileInfo> zFiles;
  std::vector<std::string> zFolders;
};
