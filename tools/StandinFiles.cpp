/*
 * Builds the replies to the file requests against one real folder. FileInfoReply and FileGetBody
 * both find their file through FilePath, which keeps only the last part of the requested name and
 * accepts it only when it is a regular file. An empty path from FilePath therefore becomes either
 * exists "False" or an empty body. FileListReply lists the folder through TFolderInfo and writes
 * each file twice, in two XML forms. Each call builds its own document and returns its text, and
 * the calls share no state.
 */
#include "StandinFiles.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "FileNames.h"
#include "qcFolderInfo.h"
#include "qcSystemTools.h"
#include "qcXMLutils.h"

namespace standin {

namespace {

// The path of a plain file named by a request, or empty.
std::string FilePath(const std::string& folder, const std::string& name) {
  const std::string plain = platform::peerFileName(name);
  // An empty path is the "no file" answer that every caller tests for.
  if (plain.empty()) return {};
  const std::string path = platform::joinPath(folder, plain);
  // The error_code overload turns a missing path or a filesystem error into false instead of
  // throwing.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) ? path : std::string();
}

}  // namespace

std::string FileListReply(const std::string& folder, const std::string& spec) {
  TXMLDoc doc = XMLnewDoc("root");
  pugi::xml_node root = doc->document_element();
  TFolderInfo listing;
  if (spec.find('/') == std::string::npos) {
    listing.SetFileSpec(spec.empty() ? "*.*" : spec);
    listing.SetFolder(folder);
  }
  for (int i = 0; i < listing.FolderCount(); ++i) {
    pugi::xml_node sub = root.append_child("Folder");
    XMLsetAttr(sub, "N", listing.Folders(i));
    XMLsetValue(sub, "Name", listing.Folders(i));
  }
  for (int i = 0; i < listing.FileCount(); ++i) {
    const TFileInfo* file = listing.Files(i);
    pugi::xml_node entry = root.append_child("File");
    XMLsetAttr(entry, "Name", file->Name());
    XMLsetAttr(entry, "Ver", file->Ver());
    XMLsetAttr(entry, "Size", file->Size());
    XMLsetAttr(entry, "DT", file->DT());
  }
  // This second pass comes after all File elements, so the root reads Folder..., File...,
  // Files..., and the same files appear as child values instead of attributes.
  for (int i = 0; i < listing.FileCount(); ++i) {
    const TFileInfo* file = listing.Files(i);
    pugi::xml_node entry = root.append_child("Files");
    XMLsetValue(entry, "Name", file->Name());
    XMLsetValue(entry, "Ver", file->Ver());
    XMLsetValue(entry, "Size", file->Size());
    XMLsetValue(entry, "DT", file->DT());
  }
  return XMLdocText(doc);
}

std::string FileInfoReply(const std::string& folder, const std::string& name) {
  TXMLDoc doc = XMLnewDoc("root");
  pugi::xml_node root = doc->document_element();
  const std::string path = FilePath(folder, name);
  XMLsetValue(root, "exists", path.empty() ? "False" : "True");
  if (!path.empty()) {
    XMLsetValue(root, "ver", FileVerText(path));
    XMLsetValue(root, "dt", FileDateTime(path));
    std::error_code ec;
    // On an error, file_size with an error_code returns uintmax_t(-1), so the cast writes a size
    // of -1.
    XMLsetValue(root, "size", static_cast<int64_t>(std::filesystem::file_size(path, ec)));
  }
  return XMLdocText(doc);
}

std::string FileGetBody(const std::string& folder, const std::string& name) {
  const std::string path = FilePath(folder, name);
  if (path.empty()) return {};
  std::ifstream in(path, std::ios::binary);
  // A stream that failed to open yields no characters, so an unreadable file gives an empty body.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace standin
