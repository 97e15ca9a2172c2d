// Files on the server: information, listings, downloads, the upgrade of one
// local file or a whole folder, and the photos and covers of the web image
// folder.
#include <algorithm>
#include <filesystem>

#include "FileNames.h"
#include "ReplaceFile.h"
#include "Text.h"
#include "qcSystemTools.h"
#include "qxComms.h"
#include "qxCommsInternal.h"
#include "qxVars.h"

namespace {

// Downloads of this size or smaller are no file but an error text.
constexpr std::size_t kSmallestFile = 10;

// The area letter as a one-character string, so it can go through the string form of xxParam and
// into trace text.
std::string AreaText(char aSFT) { return std::string(1, aSFT); }

// Runs of "/" as one: "a//b" names "a/b".
std::string SingleSeparators(std::string aPath) {
  std::string result;
  for (char c : aPath) {
    // A '/' is dropped only when the text built so far already ends in '/', so "a///b" becomes
    // "a/b" and a leading "//" becomes "/"; other characters, backslashes included, pass through
    // unchanged.
    if (c == '/' && !result.empty() && result.back() == '/') continue;
    result += c;
  }
  return result;
}

}  // namespace

TQXcomms::~TQXcomms() {
  std::lock_guard lock(zThreadsMutex);
  zFolderThreads.clear();  // each stops and joins
}

// ---- Information and listings -----------------------------------------------

bool TQXcomms::FileInfo(char aSFT, const std::string& aFilename, int64_t& fSize, std::string& fVer,
                        TDateTime& fDT) const {
  // Every output is reset first, so each false return below leaves a size of 0, an empty version
  // and a zero date.
  TCommsTraceScope scope("FileInfo : " + AreaText(aSFT) + " - " + aFilename);
  fSize = 0;
  fVer.clear();
  fDT = 0;
  TXMLDoc doc = XMLnewDoc("root");
  // Only the last part of aFilename is sent: "docs/a.txt" asks the server about "a.txt".
  xxRequest("fileinfo",
            xxParams({xxParam("sft", AreaText(aSFT)),
                      xxParam("fn", platform::extractFileName(aFilename))}),
            doc);
  const pugi::xml_node root = doc->document_element();
  // No reply, or one without "exists", says nothing of the file.
  if (!XMLfindNode(root, "exists")) return false;
  // "exists" is compared case-insensitively with "False"; any other text, an empty one included,
  // counts as the file being there.
  if (platform::sameText(XMLgetValue(root, "exists", ""), "False")) return false;
  fVer = XMLgetValue(root, "ver", "");
  fDT = XMLgetValue(root, "dt", 0.0);
  fSize = XMLgetValue(root, "size", int64_t{0});
  return true;
}

bool TQXcomms::FileList(char aSFT, TFolderInfo& aFolder) const {
  TCommsTraceScope scope("FileList");
  platform::WriteGuard guard(zLock);
  TXMLDoc doc = XMLnewDoc("root");
  // The result is the primitive's, so a body that did not parse still gives true; doc then stays
  // the fresh "root" document, and aFolder ends up empty.
  const bool result = xxRequest("filelist", xxParam("sft", AreaText(aSFT)), doc);
  aFolder.Clear();
  const pugi::xml_node root = doc->document_element();
  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
    // Text and comment nodes are skipped; element names are matched case-insensitively, and
    // elements with other names are ignored.
    if (child.type() != pugi::node_element) continue;
    if (platform::sameText(child.name(), "Folder")) {
      aFolder.AddFolder(XMLgetValue(child, "Name", ""));
    } else if (platform::sameText(child.name(), "Files")) {
      aFolder.AddFile(true, XMLgetValue(child, "Name", ""), XMLgetValue(child, "Ver", ""),
                      XMLgetValue(child, "Size", int64_t{0}), XMLgetValue(child, "DT", 0.0));
    }
  }
  return result;
}

// ---- Downloads ----------------------------------------------------------------

std::string TQXcomms::xxGetBody(const std::string& aURL) const {
  std::string url = aURL;
  // The same "|" to "&" turn as the primitive, because operations join their pairs with "|".
  std::replace(url.begin(), url.end(), '|', '&');
  platform::HttpClient client(RequestSettings());
  platform::HttpGetResult reply = client.get(url);
  // Unlike the primitive, an incomplete answer throws instead of becoming an empty reply.
  if (!reply.ok) throw EQXcommsError(reply.error);
  return std::move(reply.body);
}

std::uintmax_t TQXcomms::xxDownloadTo(const std::string& aURL, const std::string& aPath,
                                      std::uintmax_t aMinBytes) const {
  std::string url = aURL;
  std::replace(url.begin(), url.end(), '|', '&');
  platform::FileReplacement file(aPath);
  platform::HttpClient client(RequestSettings());
  platform::HttpGetResult reply =
      client.get(url, [&file](std::string_view part) { file.write(part); });
  // The throw comes before any commit, so an interrupted download leaves the existing file
  // untouched.
  if (!reply.ok) throw EQXcommsError(reply.error);
  // The size must be strictly larger: with aMinBytes 0 any non-empty body is committed; with 10,
  // an 11-byte body is committed and a 10-byte one is not.
  if (file.size() > aMinBytes) file.commit();
  // The count comes back even when nothing was committed, so the caller can tell "nothing came"
  // apart from "too small".
  return file.size();
}

std::string TQXcomms::xxFileGetURL(const std::string& aIP, uint16_t aPort, char aSFT,
                                   const std::string& aFilename) {
  // aFilename goes out whole here, folders included, unlike the last part FileInfo sends.
  return xxURL(aIP, aPort, "fileget",
               xxParams({xxParam("sft", AreaText(aSFT)), xxParam("file", aFilename)}));
}

bool TQXcomms::xxXMLdownload(const std::string& aIP, uint16_t aPort, char aSFT,
                             const std::string& aFilename, const std::string& aLocalPath) const {
  TCommsTraceScope scope("xxXMLdownload");
  const std::string name = platform::peerFileName(aFilename);
  if (name.empty()) return false;  // no file of ours could take it
  // The minimum is 0, so any non-empty body replaces the local file and counts as success.
  return xxDownloadTo(xxFileGetURL(aIP, aPort, aSFT, aFilename),
                      platform::joinPath(aLocalPath, name), 0) > 0;
}

bool TQXcomms::DownloadFile(char aSFT, const std::string& aFilename,
                            const std::string& aLocPath) const {
  TCommsTraceScope scope("DownloadFile");
  platform::WriteGuard guard(zLock);
  return xxXMLdownload(SvrInfo->SVRip(), SvrInfo->XMLport(), aSFT, aFilename, aLocPath);
}

bool TQXcomms::UpgradeFile(char aSFT, const std::string& FN) const {
  const std::string path = SingleSeparators(FN);
  CommsLog(2, "Upgrading File \"" + AreaText(aSFT) + "\" " + path);
  const std::string name = platform::extractFileName(path);
  const int64_t localSize = FileSize64(path);
  const std::string localVer = FileVerText(path);
  int64_t size = 0;
  std::string ver;
  TDateTime dt = 0;
  // The result is not checked; the outputs, 0 and empty when the server has no answer, are
  // compared as they are.
  FileInfo(aSFT, name, size, ver, dt);
  std::error_code ec;
  // All three conditions must hold, so a missing local file is always downloaded, whatever the
  // sizes say.
  if (localVer == ver && localSize == size && std::filesystem::is_regular_file(path, ec)) {
    return true;  // current
  }

  // The body's size is checked before the file is replaced, so a reply too
  // small to be the file never replaces a good local copy.
  std::uintmax_t received = 0;
  {
    platform::WriteGuard guard(zLock);
    // A name without a usable last part sends no request and leaves received at 0, which is logged
    // below as "Could NOT upgrade".
    if (!platform::peerFileName(name).empty()) {
      received = xxDownloadTo(xxFileGetURL(SvrInfo->SVRip(), SvrInfo->XMLport(), aSFT, name), path,
                              kSmallestFile);
    }
  }
  if (received == 0) {
    CommsLog(1, "Could NOT upgrade : " + path);
    return false;
  }
  // For example, an 8-byte error text gives received 8: the file was not replaced, and it is
  // logged here.
  if (received <= kSmallestFile) {
    CommsLog(1, "File did NOT download");
    return false;
  }
  // The server's date-time from FileInfo is stamped on the new local copy.
  SetFileDT(path, dt);
  return true;
}

void TQXcomms::UpgradeFolder(char aSFT, const std::string& aFolder, const std::string& aSpec,
                             bool aForceAll) {
  std::lock_guard lock(zThreadsMutex);
  // Ended updates are dropped before a new one is added, so the list holds only threads that may
  // still be running.
  std::erase_if(zFolderThreads, [](const auto& thread) { return thread->Finished(); });
  // The thread gets this moment's server address, port and HTTP settings; later changes to SvrInfo
  // or zHttp do not reach it.
  zFolderThreads.push_back(std::make_unique<TFolderUpdateThread>(
      SvrInfo->SVRip(), SvrInfo->XMLport(), aSFT, aFolder, aSpec, true, aForceAll, zHttp));
}

void TQXcomms::WaitForFolderUpdates() {
  std::vector<std::unique_ptr<TFolderUpdateThread>> threads;
  {
    std::lock_guard lock(zThreadsMutex);
    // The list is swapped out so the waits run without holding the mutex; updates started during
    // the wait are not waited for, and the waited-on threads are destroyed when this vector goes.
    threads.swap(zFolderThreads);
  }
  for (auto& thread : threads) thread->WaitFor();
}

// ---- Photos and covers --------------------------------------------------------

std::string TQXcomms::xxImageDownload(const TXMLDoc& aDoc) const {
  const pugi::xml_node root = aDoc->document_element();
  const std::string area = XMLgetAttr(root, "sft", "");
  const std::string file = XMLgetAttr(root, "file", "");
  // With no reply the attributes are empty: the area falls back to 'M', and the empty name makes
  // xxXMLdownload return false without a request.
  xxXMLdownload(SvrInfo->SVRip(), SvrInfo->XMLport(), area.empty() ? 'M' : area.front(), file,
                ImageFolder);
  // The path is built the same way xxXMLdownload names the file, and it is returned whether or not
  // that download worked.
  const std::string result = platform::joinPath(ImageFolder, platform::peerFileName(file));
  CommsTrace(result);
  return result;
}

std::string TQXcomms::UpdatePhoto(int32_t aID) const {
  TCommsTraceScope scope("UpdatePhoto : ID=" + std::to_string(aID));
  TXMLDoc doc = XMLnewDoc("root");
  // The request's result is ignored; with no reply, doc stays an empty "root" and xxImageDownload
  // sends nothing.
  xxRequest("photo", xxParam("id", aID), doc);
  return xxImageDownload(doc);
}

std::string TQXcomms::UpdateCover(int32_t aID, const std::string& aISBN) const {
  TCommsTraceScope scope("UpdateCover : ID=" + std::to_string(aID) + " ISBN=" + aISBN);
  TXMLDoc doc = XMLnewDoc("root");
  xxRequest("cover", xxParams({xxParam("id", aID), xxParam("ISBN", aISBN)}), doc);
  return xxImageDownload(doc);
}
