/*
 * Synchronises one local folder with a file area of the server in a single pass on its own thread.
 * The constructor stores the settings and starts the thread on Execute, which runs Run once and
 * then marks the object finished. Run reads the local folder and the server's listing, optionally
 * deletes local files the listing lacks, then downloads files that differ, pausing before each
 * download. Stop sets zStopping under zMutex and wakes the pause; the destructor stops and then
 * joins.
 */
#include "qxFolderUpdateThread.h"

#include <filesystem>

#include "FileNames.h"
#include "StringList.h"
#include "Text.h"
#include "qcFolderInfo.h"
#include "qxComms.h"
#include "qxCommsInternal.h"

TFolderUpdateThread::TFolderUpdateThread(std::string aIP, uint16_t aPort, char aSFT,
                                         std::string aLocalFolder, std::string aSpec, bool aSync,
                                         bool aForce, const platform::HttpClientSettings& aHttp)
    : zComms(std::make_unique<TQXcomms>()),
      zIP(std::move(aIP)),
      zPort(aPort),
      zSFT(aSFT),
      zLF(std::move(aLocalFolder)),
      zSpec(aSpec.empty() ? "*.*" : std::move(aSpec)),
      zSync(aSync),
      zForce(aForce) {
  // The HTTP settings are applied before the thread starts, so its first request already uses
  // them.
  zComms->SetHttpSettings(aHttp);
  // The thread is started last, after every member it reads has been initialised.
  zThread = std::thread([this] { Execute(); });
}

TFolderUpdateThread::~TFolderUpdateThread() {
  Stop();
  WaitFor();
}

void TFolderUpdateThread::Stop() {
  {
    // The flag is set under the mutex, so a Pause between checking its predicate and sleeping
    // cannot miss this notify.
    std::lock_guard lock(zMutex);
    zStopping = true;
  }
  zWake.notify_all();
}

void TFolderUpdateThread::WaitFor() {
  if (zThread.joinable()) zThread.join();
}

bool TFolderUpdateThread::Pause() {
  std::unique_lock lock(zMutex);
  // The wait ends early when Stop notifies; spurious wakes are rechecked through the predicate.
  // The result is true only after the full gap passes without a stop.
  zWake.wait_for(lock, kDownloadGap, [this] { return zStopping; });
  return !zStopping;
}

void TFolderUpdateThread::Execute() {
  try {
    Run();
  } catch (const std::exception& e) {
    CommsTrace(std::string("TFolderUpdateThread : ") + e.what());
  } catch (...) {
  }
  // This is reached after a normal end and after any caught exception, so Finished() becomes true
  // however the run ends.
  zFinished = true;
}

void TFolderUpdateThread::Run() {
  TFolderInfo local;
  local.SetFileSpec(zSpec);
  local.SetFolder(zLF);

  // Only a listing that arrived whole and parses counts: a server that did
  // not answer must not make us delete the local files.
  const std::string url =
      TQXcomms::xxURL(zIP, zPort, "filelist",
                      TQXcomms::xxParams({TQXcomms::xxParam("sft", std::string(1, zSFT)),
                                          TQXcomms::xxParam("spec", zSpec)}));
  // A failed request or unparsable reply throws here, before DeleteUnlisted runs, so no local file
  // is deleted.
  TXMLDoc reply = XMLloadDoc(zComms->xxGetBody(url));
  TFolderInfo server;
  server.ReadFromXMLnode(reply->document_element());

  if (zSync) DeleteUnlisted(local, server);
  for (int i = 0; i < server.FileCount(); ++i) {
    const TFileInfo* file = server.Files(i);
    const std::string name = platform::trim(file->Name());
    const std::string plain = platform::peerFileName(name);
    if (plain.empty()) continue;
    // mine is null when the local listing has no file of that name.
    const TFileInfo* mine = local.Files(local.FileIndex(plain));
    // Files are compared by size only, so a same-size file with different content is skipped
    // unless zForce is set.
    if (!zForce && mine != nullptr && mine->Size() == file->Size()) continue;
    if (!Pause()) return;
    try {
      zComms->xxXMLdownload(zIP, zPort, zSFT, name, zLF);
    } catch (const std::exception& e) {
      CommsTrace(std::string("TFolderUpdateThread : ") + e.what());
    }
  }
}

void TFolderUpdateThread::DeleteUnlisted(const TFolderInfo& aLocal, const TFolderInfo& aServer) {
  platform::StringList listed;
  for (int i = 0; i < aServer.FileCount(); ++i) {
    // Listed names are reduced exactly as for downloading, so a local file that a download would
    // overwrite is never deleted.
    listed.add(platform::peerFileName(platform::trim(aServer.Files(i)->Name())));
  }
  for (int i = 0; i < aLocal.FileCount(); ++i) {
    const std::string& name = aLocal.Files(i)->Name();
    if (platform::trim(name).empty() || listed.contains(name)) continue;
    std::error_code ignored;
    // Errors are ignored: a file that cannot be removed stays, and the loop goes on.
    std::filesystem::remove(platform::joinPath(zLF, name), ignored);
  }
}
