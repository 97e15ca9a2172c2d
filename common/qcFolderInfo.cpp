/*
 * Implements file and folder listings. SetFolder fills the two vectors from a directory search,
 * and the XML methods move data through the XMLsetAttr and XMLgetAttr helpers. TFileInfo serves
 * both as a listing entry and as the lookup of a single path. As a friend, TFolderInfo writes
 * TFileInfo's fields directly to lay a server listing's long attributes over the compact ones.
 */
#include "qcFolderInfo.h"

#include <algorithm>
#include <filesystem>

#include "FileFind.h"
#include "FileNames.h"
#include "Text.h"
#include "qcSystemTools.h"

namespace {

pugi::xml_node appendChild(pugi::xml_node aNode, const char* aName) {
  pugi::xml_node child = aNode.append_child(aName);
  // pugixml returns an empty node when it cannot append; this turns that into an exception instead
  // of writes to a null node.
  if (!child) throw EXMLError(std::string("Cannot append the element ") + aName);
  return child;
}

}  // namespace

// ---- TFileInfo --------------------------------------------------------------

TFileInfo::TFileInfo(bool aExists, std::string aName, std::string aVer, int64_t aSize,
                     TDateTime aDT)
    : zExists(aExists), zName(std::move(aName)), zVer(std::move(aVer)), zSize(aSize), zDT(aDT) {}

// Only the compact attributes are read, so Title stays empty.
TFileInfo::TFileInfo(pugi::xml_node aNode) { ReadFromXMLnode(aNode); }

TFileInfo::TFileInfo(const std::string& aFileName) {
  const auto found = platform::findFirstFile(aFileName);
  zExists = found.has_value();
  // A path that is not found keeps size 0, date-time 0 and an empty version.
  if (!found) return;
  zSize = found->size;
  zDT = found->modified;
  if (!found->directory) zVer = FileVerText(aFileName);
}

void TFileInfo::WriteToXMLnode(pugi::xml_node aNode) const {
  XMLsetAttr(aNode, "E", zExists);
  XMLsetAttr(aNode, "N", zName);
  XMLsetAttr(aNode, "T", zDT);
  XMLsetAttr(aNode, "S", zSize);
  XMLsetAttr(aNode, "V", zVer);
}

void TFileInfo::ReadFromXMLnode(pugi::xml_node aNode) {
  zExists = XMLgetAttr(aNode, "E", false);
  zName = XMLgetAttr(aNode, "N", "");
  // T is a day count, so it is read as a double with default 0.
  zDT = XMLgetAttr(aNode, "T", 0.0);
  zSize = XMLgetAttr(aNode, "S", int64_t{0});
  zVer = XMLgetAttr(aNode, "V", "");
}

// ---- TFolderInfo ------------------------------------------------------------

void TFolderInfo::SetFolder(const std::string& aFolder) {
  // Clearing first means a path that is not a folder leaves everything empty.
  Clear();
  std::error_code ec;
  // The error_code form makes an unreadable path count as "not a folder" instead of throwing.
  if (!std::filesystem::is_directory(aFolder, ec)) return;
  zFolder = aFolder;
  for (const platform::FoundFile& entry : platform::findFiles(platform::joinPath(zFolder, zSpec))) {
    // This also drops "." and "..".
    if (entry.name.front() == '.') continue;
    if (entry.directory) {
      AddFolder(entry.name);
    } else {
      // Date-times are rounded to DOS resolution here, unlike TFileInfo(path), which keeps
      // milliseconds.
      AddFile(true, entry.name, FileVerText(platform::joinPath(zFolder, entry.name)), entry.size,
              platform::toDosResolution(entry.modified));
    }
  }
}

const TFileInfo* TFolderInfo::Files(int Index) const {
  return Index >= 0 && Index < FileCount() ? &zFiles[Index] : nullptr;
}

std::string TFolderInfo::FileNames(int Index) const {
  const TFileInfo* file = Files(Index);
  return file ? platform::joinPath(zFolder, file->Name()) : std::string();
}

std::string TFolderInfo::Folders(int Index) const {
  return Index >= 0 && Index < FolderCount() ? zFolders[Index] : std::string();
}

void TFolderInfo::Clear() {
  zFolder.clear();
  zFolders.clear();
  zFiles.clear();
}

void TFolderInfo::AddFolder(std::string aName) { zFolders.push_back(std::move(aName)); }

void TFolderInfo::AddFile(bool aExists, std::string aName, std::string aVer, int64_t aSize,
                          TDateTime aDT) {
  zFiles.emplace_back(aExists, std::move(aName), std::move(aVer), aSize, aDT);
}

int TFolderInfo::FileIndex(std::string_view aName) const {
  for (int i = 0; i < FileCount(); ++i)
    if (platform::sameText(zFiles[i].Name(), aName)) return i;
  return -1;
}

void TFolderInfo::Sort(TFolderSortOrder aFSO) {
  // std::sort is not stable, so files with equal keys may change order.
  const auto sortBy = [this](auto key) {
    std::sort(zFiles.begin(), zFiles.end(),
              [&key](const TFileInfo& a, const TFileInfo& b) { return key(a) < key(b); });
  };
  switch (aFSO) {
    case fsoNone:
      break;
    case fsoName:
      // The key is returned by reference so that no name is copied for each comparison.
      sortBy([](const TFileInfo& f) -> const std::string& { return f.Name(); });
      break;
    case fsoSize:
      sortBy([](const TFileInfo& f) { return f.Size(); });
      break;
    case fsoVer:
      sortBy([](const TFileInfo& f) -> const std::string& { return f.Ver(); });
      break;
    case fsoDateTime:
      sortBy([](const TFileInfo& f) { return f.DT(); });
      break;
  }
}

void TFolderInfo::WriteToXMLnode(pugi::xml_node aNode) const {
  // pugixml only holds attributes on element nodes.
  if (aNode.type() != pugi::node_element)
    throw EXMLError("WriteToXMLnode: the node is not an element of a document");
  XMLclearNode(aNode);
  XMLsetAttr(aNode, "Files", FileCount());
  XMLsetAttr(aNode, "Folders", FolderCount());
  for (const std::string& folder : zFolders) XMLsetAttr(appendChild(aNode, "Folder"), "N", folder);
  for (const TFileInfo& file : zFiles) file.WriteToXMLnode(appendChild(aNode, "File"));
}

void TFolderInfo::ReadFromXMLnode(pugi::xml_node aNode) {
  Clear();
  // WriteToXMLnode writes no P, so reading its own output leaves Folder empty.
  zFolder = XMLgetAttr(aNode, "P", "");
  for (pugi::xml_node child = aNode.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if (platform::sameText(child.name(), "Folder")) {
      AddFolder(XMLgetAttr(child, "N", ""));
    } else if (platform::sameText(child.name(), "File")) {
      // Compact attributes are read first and then serve as defaults for the long ones: N="a.txt"
      // with Name="b.txt" gives b.txt.
      TFileInfo file(child);
      file.zName = XMLgetAttr(child, "Name", file.zName);
      file.zTitle = XMLgetAttr(child, "Title", "");
      file.zDT = XMLgetAttr(child, "DT", file.zDT);
      file.zVer = XMLgetAttr(child, "Ver", file.zVer);
      file.zSize = XMLgetAttr(child, "Size", file.zSize);
      zFiles.push_back(std::move(file));
    }
  }
}
