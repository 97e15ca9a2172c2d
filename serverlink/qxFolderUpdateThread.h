// A thread that brings one local folder up to date with a file area of the
// library server: it lists the local folder and the server's listing of the
// area, deletes (when synchronising) every local file the server does not
// list, then downloads every listed file that is missing locally or whose
// size differs (every file when forced), waiting a second before each
// download so that the server is not flooded. A failed download is dropped
// and the next file follows; any other failure ends the run quietly.
//
// Names in the server's listing are reduced to their last part
// (platform::peerFileName) and entries left without a usable name are
// ignored, so a listing can neither write nor delete outside the folder.
// The local listing uses the same file pattern as the server's, so
// synchronising never deletes local files that the pattern leaves out.
//
// Ownership: the thread starts in the constructor and owns its own server
// client (TQXcomms); the destructor asks it to stop and joins it, so it never
// outlives its owner. Stopping ends the wait between downloads at once and
// takes effect before the next file; a request already sent ends within the
// client's time-outs.
//
// Thread-safety: the object is created, stopped, waited for and destroyed by
// its owner on one thread at a time; Finished() may be read from any thread.
// The run touches only its own folder: two threads on one folder race on its
// files.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "HttpClient.h"

class TFolderInfo;
class TQXcomms;

class TFolderUpdateThread {
 public:
  // Time between downloads.
  static constexpr std::chrono::milliseconds kDownloadGap{1000};

  // Starts synchronising aLocalFolder with the file area aSFT of the server
  // at aIP:aPort, files matching aSpec ("*.*" when empty). aSync deletes
  // local files the server does not list; aForce downloads every file.
  TFolderUpdateThread(std::string aIP, uint16_t aPort, char aSFT, std::string aLocalFolder,
                      std::string aSpec, bool aSync, bool aForce,
                      const platform::HttpClientSettings& aHttp = {});
  ~TFolderUpdateThread();  // Stop(), then WaitFor()
  TFolderUpdateThread(const TFolderUpdateThread&) = delete;
  TFolderUpdateThread& operator=(const TFolderUpdateThread&) = delete;

  // Asks the run to end; returns at once.
  void Stop();
  // Waits until the run has ended.
  void WaitFor();
  bool Finished() const { return zFinished; }

 private:
  void Execute();
  void Run();
  // Deletes the local files aServer does not list.
  void DeleteUnlisted(const TFolderInfo& aLocal, const TFolderInfo& aServer);
  // Waits the gap before a download; false when stopping.
  bool Pause();

  std::unique_ptr<TQXcomms> zComms;
  std::string zIP;
  uint16_t zPort;
  char zSFT;
  std::string zLF;
  std::string zSpec;
  bool zSync;
  bool zForce;

  std::mutex zMutex;
  std::condition_variable zWake;
  bool zStopping = false;
  std::atomic<bool> zFinished{false};
  std::thread zThread;  // last: starts once everything above is ready
};
