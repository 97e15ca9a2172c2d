// The engine's data module: it holds the loaded ClickView catalogue and the
// HTTP listener, and answers the library server's search requests
// (GET /search?F=fields&Q=query&M=mode&B=x) with an XML result document that
// lists the matching programmes shaped like the library's own resources.
//
// The catalogue (QX8_ClickView_Catalogue) is matched by
// QX8_ClickView_Search and answered by QX8_ClickView_Answer. A loaded
// catalogue never changes: a new one replaces it whole. Its index
// (QX8_ClickView_Index) is built on a thread of its own once the catalogue
// serves; searches scan until it is ready and use it from then on, with the
// same results.
//
// The module also brings the engine up: created by the run loop, its timer
// fires 3000 ms later on the creating thread and runs the start-up sequence
// (server settings, the server check, the engine settings and their summary,
// the catalogue, the listener on EnginePort, the registration with the
// library server); a start-up that stops at a step goes on from there at each
// whole minute. Once it is done, a per-minute callback re-registers the
// engine every "Cycle" minutes. At each re-registration the data file is looked at: when
// it has changed since it was last loaded (or tried), it is loaded again on a
// thread of its own, one load at a time, and replaces the catalogue serving;
// a file that does not load leaves the old catalogue serving and is logged,
// once per change of the file. Status() names the application state for the
// status block.
//
// Ownership: the module owns its timer, its listener and the catalogue. One
// instance, DMcv, exists while the engine runs; the listener is closed before
// the catalogue goes. In service mode the module owns a clock of its own for
// the minute callback (the process's SysClock ticks on the main thread, which
// waits in the service dispatcher there); otherwise it uses SysClock.
//
// Thread-safety: the search inputs (zIDbase, zDispName, zSvr and the global
// EnginePort) are written before the listener opens and only read after.
// zFileDT and the index change with the catalogue, under zLock, and a search
// reads them together. HTTPsvrCommandGet runs on the listener's threads, many at once;
// each request works on its own result document and reads the shared
// catalogue only. LoadCatalogue and LoadCatalogueFile may run on any thread
// while searches are under way: a search keeps the catalogue it started with
// and the file time that came with it. The module itself is created, opened,
// closed and destroyed on one thread, which must dispatch its messages: the
// timer and the minute callback run there. A reload runs on a thread of its
// own; DataModuleDestroy waits for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "DateTime.h"
#include "HttpServer.h"
#include "MessageQueue.h"
#include "RWLock.h"
#include "StringList.h"
#include "qcSystemClock.h"
#include "qcXMLutils.h"

// The engine's listener port. 2 until the start-up adds the server's XML port
// to it; results carry it negated as library and location id.
extern uint16_t EnginePort;

struct TCatalogue;
class TCatalogueIndex;

// A malformed character entity in a search parameter.
class EInvalidEntity : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The values of the server information record that the search reads; the
// start-up copies them from the server record before the listener opens.
struct TSvrSearchInfo {
  platform::StringList Searchable{
      {"dewey", "title", "author", "gmd", "series", "subject", "subtitle", "respillus", "notes"}};
  uint32_t LibVirtualID = 3;
};

class TDMcv {
 public:
  // An empty catalogue (root "root"), no listener, no timer.
  TDMcv();
  ~TDMcv();  // closes the listener first
  TDMcv(const TDMcv&) = delete;
  TDMcv& operator=(const TDMcv&) = delete;

  // ---- Life -----------------------------------------------------------------

  // A module as the engine runs it: constructed, then DataModuleCreate.
  static std::unique_ptr<TDMcv> Create();
  // Makes AddinIniFile the application's settings file, enters state 3
  // ("Initialising") and arms the start-up timer (3000 ms).
  void DataModuleCreate();
  // Takes the minute callback off its clock, waits for a reload under way,
  // stops an index build under way and releases the timer and the listener.
  // Run by the destructor.
  void DataModuleDestroy();
  // The start-up sequence, run by the timer: server settings and check,
  // engine settings and summary, the data file, the listener, then the
  // registration (kind 2), so that the server hears only of a port that
  // answers. A server that does not answer re-arms the timer with twice its
  // interval (and the check asks the application to end). Any other step
  // that cannot be done (settings that cannot be read or written, a data
  // file not named, missing or not loading, a busy port) stops the start-up
  // in state 4 ("Connecting"); the minute callback goes on from that step at
  // each whole minute. Each cause is logged once, when it first stops the
  // start-up; a data file that did not load is tried again once it changes.
  // Never throws.
  void TimerTimer();
  // The minute callback. Until the start-up is done it continues the
  // start-up. Then, when the cycle's minutes have run out (the first time at
  // the first minute after start-up) it re-registers (kind 1) and starts a
  // reload of the data file when the file has changed.
  void OnMinute();

  // The name of the application state: "Unknown", "Initialising",
  // "Connecting", "Ready", "Closing", ...
  std::string Status() const;
  void LogServiceStatus();  // Status() at level 1
  void ResetStatus();       // enters state 1 ("Unknown")
  void ShutDown();          // enters state 12 ("Closing")
  // Writes msg as a console line (console mode only) after the lines the
  // log still has queued; Level is not used.
  void LogAlert(int Level, const std::string& msg);
  // The file's modification time at two-second resolution; 0 when missing.
  TDateTime FileDateTime(const std::string& aFileName) const;

  bool Terminate = false;  // ends the run loop when set
  bool Pause = false;      // mirrors the status block's pause flag

  std::string zFile;       // the ClickView data file
  int32_t zCheckMin = 15;  // minutes of the registration cycle, at least 2
  int32_t zCheckTick = 0;  // minutes left until the next re-registration

  // ---- Catalogue ------------------------------------------------------------

  // Makes doc the catalogue and prepares its records; zFileDT becomes 0. A
  // nil document counts as an empty catalogue.
  void LoadCatalogue(TXMLDoc doc);

  // Parses the file (UTF-8, or as its byte-order mark says) and loads it;
  // zFileDT becomes the file's modification time, in the same step. Throws
  // EXMLError naming the file when it is larger than kMaxCatalogueBytes (see
  // QX8_ClickView_Catalogue.h) or
  // cannot be read or parsed, leaving the catalogue and zFileDT as they were.
  // Takes no lock but the catalogue pointer's, and that only to swap the new
  // catalogue in.
  void LoadCatalogueFile(const std::string& fileName);
  // Waits until the index of the catalogue serving is built (or has failed,
  // when memory ran out: searches then go on scanning).
  void WaitForIndex();
  // The number of the catalogue's records.
  std::size_t RecordCount() const;
  // The name of the catalogue's root element and the number of its child
  // nodes of every kind (records, comments, processing instructions, text)
  // as the data file holds them; a document handed to LoadCatalogue counts
  // the nodes its parse kept.
  std::string RootName() const;
  std::size_t RootNodeCount() const;

  // ---- Listener -------------------------------------------------------------

  // Starts HTTPsvr with HTTPsvrSettings (port 0 picks a free one), handing
  // GET requests to HTTPsvrCommandGet. Throws platform::HttpServerError
  // naming the port when it cannot listen. Opening an open listener first
  // closes it.
  void OpenListener();
  // Stops the listener after the requests under way are answered.
  void CloseListener();
  // The port listened on; 0 while closed.
  uint16_t ListenerPort() const;

  platform::HttpServerSettings HTTPsvrSettings;

  // ---- Search ---------------------------------------------------------------

  // The listener's GET event: answers "search" with the result document and
  // any other path with an empty one. The result document is written while
  // it is sent, from the list of matched records (the response's body
  // source); it is never held whole. An error while handling (a malformed
  // entity, a query of more than kMaxSearchWords words, a search given up
  // because its client has gone or the listener stops) is swallowed and
  // leaves the response's content unset. A log that cannot be written does
  // not stop the answer.
  void HTTPsvrCommandGet(const platform::HttpRequest& ARequestInfo,
                         platform::HttpResponse& AResponseInfo);

  // One comparison of a query word with a field text in match mode 0..4
  // (whole word, word begins with, contains, field begins with, whole field);
  // any other mode never matches. Both are trimmed first and, unless
  // aCaseSensitive, upper-cased (ASCII letters); mode 4 always compares
  // without regard to case.
  static bool MatchText(std::string_view aWord, std::string_view aText, int aMode,
                        bool aCaseSensitive);
  // Clears aList and fills it with the words of aText: blank-separated
  // words keeping only the characters # $ ' + - . / 0-9 : A-Z [ ] _ a-z,
  // and double-quoted phrases kept whole.
  static void SplitWords(std::string_view aText, std::vector<std::string>& aList);
  // Decodes &amp; &lt; &gt; &quot; and numeric entities (&#65; &#x41; &#X41;
  // &#$41;); a UTF-16 surrogate pair written as two entities gives its one
  // character. Throws EInvalidEntity ("Invalid HTML encoded character (&x)
  // at position n", n counting characters from 1) for a malformed entity or
  // a code that is no character.
  static std::string DecodeEntities(std::string_view aText);

  // ---- Search inputs (set before the listener opens) -----------------------

  int32_t zIDbase = 0;    // added to the catalogue ids in results
  std::string zDispName;  // the collection's display name
  TDateTime zFileDT = 0;  // the catalogue's file time; see Thread-safety
  TSvrSearchInfo zSvr;    // the server record's searchable fields and virtual library
  bool zUseIndex = true;  // false: every search scans, as before the index is ready

 private:
  std::shared_ptr<const TCatalogue> Catalogue() const;
  // The catalogue and its file time, taken together.
  std::shared_ptr<const TCatalogue> Catalogue(TDateTime& aFileDT) const;
  // The catalogue, its file time and its index (null until built), taken
  // together.
  std::shared_ptr<const TCatalogue> Catalogue(TDateTime& aFileDT,
                                              std::shared_ptr<const TCatalogueIndex>& aIndex) const;
  // Runs the search and sets the response's body source to its result
  // document.
  void DoSearch(const platform::HttpRequest& ARequestInfo, platform::HttpResponse& AResponseInfo);
  // Makes aCatalogue the one searches use from now on, and aFileDT zFileDT
  // in the same step, and starts building its index.
  void Install(std::shared_ptr<const TCatalogue> aCatalogue, TDateTime aFileDT);
  // The index build's thread: builds the index and hands it to the searches
  // when its catalogue still serves; never throws.
  void BuildIndex(std::shared_ptr<const TCatalogue> aCatalogue);

  void ReadServerSettings();
  void ReadEngineSettings();
  void LogSummary();
  // Why the start-up stopped: the log line and its level. No text: it did
  // not stop.
  struct TStop {
    int Level = 0;
    std::string Text;
  };
  // The start-up's steps from where it stopped; no stop when it is done or
  // waits for the server check's timer.
  TStop StartSteps();
  // StartSteps, once at a time, with the cause of a stop logged.
  void ContinueStartUp();
  // Logs why the start-up stopped, unless that was the last cause logged.
  void StartStopped(const TStop& aStop);
  // Loads the data file "DataFile" names (read anew).
  TStop LoadDataFile();
  // Opens the listener on EnginePort.
  TStop StartListener();
  TClock* MinuteClock() const;

  // What tells one state of the data file from another: its modification
  // time at the file system's resolution and its size, as a file still being
  // written may keep the one but not the other.
  struct TFileVersion {
    bool Exists = false;
    int64_t Time = 0;
    std::uintmax_t Size = 0;
    bool operator==(const TFileVersion&) const = default;
  };
  static TFileVersion FileVersion(const std::string& aFileName);
  // Starts a reload when the data file has changed since it was last loaded
  // or tried and no reload is under way; logs a file gone missing.
  void CheckDataFile();
  // The reload's thread: loads the file and logs the outcome; never throws.
  void ReloadDataFile(const std::string& aFileName);

  mutable platform::RWLock zLock;  // guards the catalogue and index pointers and zFileDT
  std::shared_ptr<const TCatalogue> fCatalogue;
  std::shared_ptr<const TCatalogueIndex> fIndex;  // fCatalogue's, once built
  std::mutex fIndexBuildLock;                     // guards fIndexBuild
  std::future<void> fIndexBuild;                  // the index build under way or done
  std::atomic<bool> fStopIndex = false;           // set when the module goes
  std::unique_ptr<platform::HttpServer> HTTPsvr;
  std::unique_ptr<platform::Timer> Timer;
  std::unique_ptr<TClock> fOwnClock;  // the minute clock in service mode
  TClock::TEventId fMinuteEvent = 0;
  TFileVersion fFileSeen;  // the data file as last loaded or tried
  // The start-up's next step, why it last stopped (as logged), the data file
  // that last failed to load, and whether a step is running.
  enum class TStartStep { Server, Settings, DataFile, Listener, Done };
  TStartStep fStartStep = TStartStep::Server;
  TStop fStartCause;
  std::string fFailedFile;
  bool fStarting = false;
  std::future<void> fReload;  // the reload under way or done
};

// The engine's module while the run loop runs; null otherwise.
extern TDMcv* DMcv;
