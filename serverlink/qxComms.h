// The client of the library server's XML-over-HTTP interface. Every request
// is a plain GET to the server's XML port, "http://<SvrInfo.SVRip>:<XMLport>/
// <request>?name=value|name=value", and every reply is an XML document. This
// unit holds the request framing and the primitive every operation sends
// through, the start-up check that finds an answering server (CheckComms),
// the refresh of the shared server record (UpdateSvrInfo), and the
// registration of an external search engine (XMLexternal). The server's INI
// settings, its files and the library's records are reached through the
// operations of qxCommsIni.cpp, qxCommsFiles.cpp and qxCommsRecords.cpp;
// a whole folder is brought up to date by a TFolderUpdateThread.
//
// Framing: operations join "name=value" pairs with "|"; the primitive turns
// every "|" into "&" before sending. Values are percent-encoded as they are
// put into a pair (xxParam), so a value may hold blanks, "&", "#" or "|".
// No request ever raises (downloads excepted, see xxXMLdownload): a failure
// becomes an empty reply and the caller's defaults. Every request has a connect and an overall
// time-out (HttpSettings), so an unanswered request ends.
//
// When CheckComms finds no server it logs, passes a message for a person to
// the OnMessage handler (by default: written to the log, which echoes it on
// the console in console mode; nothing ever waits for a person), and asks the
// application to terminate (platform::requestTerminate, read by the engine's
// run loop, which ends as failed) unless the search ended because the program
// is stopping anyway (then the stop is not turned into a failure). Its pauses between search passes
// end early once the program is stopping (platform::stopping, or the OnStopCheck the program sets),
// and so does a request under way.
//
// Ownership: qxCommsInit() creates the process-wide Comms, qxCommsFinal()
// frees it. The client keeps no state but its lock, its settings and the
// folder update threads it started (stopped and joined when it goes): the
// server's address, port and record live in SvrInfo.
//
// Thread-safety: any thread may call any operation. CheckComms, UpdateSvrInfo
// and Login hold zLock for writing for their whole run (CheckComms up to its
// whole search), and so do the typed remote INI operations, FileList,
// DownloadFile and UpgradeFile's download; the other requests take no lock
// and may run in parallel, each with its own HTTP client and document. Set
// the handlers and settings before other threads use the client. Needs
// qcXMLutilsInit(), AppLog for its log lines, SvrInfo, and the server-link
// variables (CommsIniFile, LookupNames).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DateTime.h"
#include "HttpClient.h"
#include "RWLock.h"
#include "StringList.h"
#include "qcFolderInfo.h"
#include "qcXMLutils.h"
#include "qxFolderUpdateThread.h"
#include "qxSvrInfo.h"

// Receives the text CheckComms has for a person when no server answers.
using TCommsMessageEvent = std::function<void(const std::string& aMessage)>;

// One entry of a text look-up: the server's key and its text.
struct TLookupEntry {
  int32_t Key = 0;
  std::string Text;
};

// A download that got no complete answer from the server.
class EQXcommsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The arguments of a circulation request ("circ"), each sent as its
// parameter: Action "A", Lib "L", Rid "R", Rcc "X", Rtitle "T", Risbn "I",
// Price "acqprice", Rbc "B", Pid "P", Pfn "F", Pgn "G", Pgrp "C", Plev "V",
// DD "D". PC is not sent.
struct TCircRequest {
  char Action = ' ';
  std::string PC;
  int32_t Lib = 0;
  int32_t Rid = 0;
  int32_t Rcc = 0;
  std::string Rtitle;
  std::string Risbn;
  std::string Rbc;
  float Price = 0;
  int32_t Pid = 0;
  std::string Pfn;
  std::string Pgn;
  int32_t Pgrp = 0;
  int32_t Plev = 0;
  TDateTime DD = 0;
};

// The arguments of a catalogue search ("search"): the query, up to four
// words with their fields, how words 2 to 4 join the words before them, the
// collections, and the switches. SearchMode is not sent.
struct TSearchRequest {
  std::string SrchQry;
  std::string W1, W2, W3, W4;
  std::string F1, F2, F3, F4;
  uint8_t B2 = 0, B3 = 0, B4 = 0;
  std::string CollListText;
  bool HideLost = false;
  bool HideOrdered = false;
  int32_t MaxCount = 0;
  int32_t SearchMode = 0;
};

class TQXcomms {
 public:
  TQXcomms();
  // Stops and joins the folder updates this client started.
  ~TQXcomms();
  TQXcomms(const TQXcomms&) = delete;
  TQXcomms& operator=(const TQXcomms&) = delete;

  // ---- Framing, for every operation -----------------------------------------

  // "name=value" with the value percent-encoded.
  static std::string xxParam(std::string_view aName, std::string_view aValue);
  static std::string xxParam(std::string_view aName, int64_t aValue);
  // The pairs joined by "|", in order.
  static std::string xxParams(std::initializer_list<std::string> aPairs);
  // "http://" + IP + ":" + port + "/" + request, then "?" + params unless empty.
  static std::string xxURL(std::string_view aIP, uint16_t aPort, std::string_view aRequest,
                           std::string_view aParams);
  // The same for the server in SvrInfo.
  std::string xxSvrURL(std::string_view aRequest, std::string_view aParams) const;

  // ---- Requests --------------------------------------------------------------

  // The primitive: every "|" of the URL sent as "&"; a non-empty body is
  // decoded (a byte-order mark selects the encoding, else UTF-8) and parsed
  // into aDoc, replacing its content. True when the body was not empty, also
  // when it did not parse (aDoc is then left as it was). Never throws.
  bool xxXMLreq(const std::string& aURL, const TXMLDoc& aDoc) const;
  // The primitive against SvrInfo's server.
  bool xxRequest(std::string_view aRequest, std::string_view aParams, const TXMLDoc& aDoc) const;

  // Fetches "info" from aIP:aPort into aSI (CopyFrom: the document is
  // replaced, its cached lists stay), then sets aSI's SVRip to aIP whatever
  // happened. True when the server sent an XML document; a body that is not
  // XML is no server record and leaves aSI's document as it was (taking it
  // for an empty record would put the defaults' port in place of the
  // server's own).
  bool xxUpdateSvrInfo(const std::string& aIP, uint16_t aPort, TSvrInfo& aSI) const;

  // Tries one address on SvrInfo's XML port: true when the server there
  // answers and lists the address among its own (or it is 127.0.0.1).
  // Otherwise aRedirect is the answering server's own address list, or
  // "127.0.0.1" when nothing answered.
  bool TestComms(const std::string& aCandidate, std::string& aRedirect) const;
  // Tries the comma-text list in order until an address is accepted (aFound)
  // or an address yields a redirect list (aRedirect); blank items are
  // skipped. Both outputs are cleared first.
  void TryList(const std::string& aList, std::string& aFound, std::string& aRedirect) const;
  // Up to aRetries passes: the list, then its redirect list; aGap seconds of
  // pause after every pass that found nothing. Stops early when the program
  // is stopping. The address found, or empty. aIP and aPort are not used.
  std::string xxFindQXserver(const std::string& aIP, uint16_t aPort, uint16_t aRetries,
                             uint16_t aGap, const std::string& aList) const;

  // Makes sure SvrInfo points at an answering server (see the unit's
  // comment). Reads and, when missing, writes "QXsvr"/"TestGap" and
  // "TestRetries" in CommsIniFile; on success after a search writes "SVRip"
  // and "XMLport" there. Throws EIniFileException when the file cannot be
  // written.
  bool CheckComms();
  // Reloads SvrInfo (XML form) and LookupNames from the server's "info";
  // true when the reply's root had a child element. SvrInfo and LookupNames
  // stay as they were otherwise.
  bool UpdateSvrInfo();
  // Registers an external search engine; true when the reply's root has
  // ok="1". aIP is not sent.
  bool XMLexternal(uint16_t aType, const std::string& aName, const std::string& aIP,
                   uint16_t aPort) const;
  // Sends nothing: M empty, C "FFFF", X 0, logs that no configuration came
  // back and returns false.
  bool Login(const std::string& aUser, const std::string& aPassword, std::string& M, std::string& C,
             int32_t& X);
  // "textlookup" of the trimmed text in list WhichList; an empty text gives
  // no entries and sends nothing.
  void Lookup(int32_t WhichList, const std::string& TheText,
              std::vector<TLookupEntry>& TheResult) const;

  // ---- Remote INI settings (qxCommsIni.cpp) ----------------------------------
  //
  // WhichINI names the server's INI file. Values travel as text: integers in
  // decimal, booleans sent as "-1"/"0" and read from any boolean text
  // ("true", "false", or an integer, 0 being false), reals in general format
  // (15 significant digits, a single 7), lists as their items joined by the
  // character U+0012. The typed forms hold zLock for writing; the section
  // operations do not.

  // "iniget": the reply's "Value", trimmed; empty without one.
  std::string xxGetQXini(char WhichINI, const std::string& Section, const std::string& Ident,
                         const std::string& Default) const;
  // "iniset": the reply's "OK"; false without one.
  bool xxSetQXini(char WhichINI, const std::string& Section, const std::string& Ident,
                  const std::string& Value) const;

  // The value; Default goes to the server as the key's default. The string
  // form gives empty text when no value came back, the others Default when
  // the text does not convert.
  std::string GetQXini(char WhichINI, const std::string& Section, const std::string& Ident,
                       const std::string& Default) const;
  std::string GetQXini(char WhichINI, const std::string& Section, const std::string& Ident,
                       const char* Default) const;
  int32_t GetQXini(char WhichINI, const std::string& Section, const std::string& Ident,
                   int32_t Default) const;
  bool GetQXini(char WhichINI, const std::string& Section, const std::string& Ident,
                bool Default) const;
  float GetQXini(char WhichINI, const std::string& Section, const std::string& Ident,
                 float Default) const;
  TDateTime GetQXini(char WhichINI, const std::string& Section, const std::string& Ident,
                     TDateTime Default) const;
  // TheList becomes the value's items; true when there is at least one.
  bool GetQXini(char WhichINI, const std::string& Section, const std::string& Ident,
                platform::StringList& TheList) const;

  // The server's "OK" for the write.
  bool SetQXini(char WhichINI, const std::string& Section, const std::string& Ident,
                const std::string& Value) const;
  bool SetQXini(char WhichINI, const std::string& Section, const std::string& Ident,
                const char* Value) const;
  bool SetQXini(char WhichINI, const std::string& Section, const std::string& Ident,
                int32_t Value) const;
  bool SetQXini(char WhichINI, const std::string& Section, const std::string& Ident,
                bool Value) const;
  bool SetQXini(char WhichINI, const std::string& Section, const std::string& Ident,
                float Value) const;
  bool SetQXini(char WhichINI, const std::string& Section, const std::string& Ident,
                TDateTime Value) const;
  bool SetQXini(char WhichINI, const std::string& Section, const std::string& Ident,
                const platform::StringList& Value) const;

  // "iniclear": the server's "OK".
  bool ClearQXiniSection(char WhichINI, const std::string& Section) const;
  // "inisection": TheList becomes one "name=text" line per child element of
  // the reply; the result is the server's "OK".
  bool GetQXiniSection(char WhichINI, const std::string& Section,
                       platform::StringList& TheList) const;
  // Clears the section, then writes the "name=value" lines in order (a line
  // without "=" is a name with an empty value), stopping at the first write
  // the server does not confirm. True when the clearing and every write
  // returned "OK".
  bool SetQXiniSection(char WhichINI, const std::string& Section,
                       const platform::StringList& TheList) const;

  // ---- Files (qxCommsFiles.cpp) ----------------------------------------------
  //
  // aSFT names the server's file area. A name the server sends is reduced to
  // its last part (platform::peerFileName) before anything is written, and a
  // download replaces a local file only once it has arrived whole.

  // "fileinfo" of aFilename's file name: true when the server has the file,
  // with its size (when the reply carries one), version and date-time; false,
  // with 0 and empty outputs, when it has not or did not answer.
  bool FileInfo(char aSFT, const std::string& aFilename, int64_t& fSize, std::string& fVer,
                TDateTime& fDT) const;
  // "filelist": aFolder becomes the server's listing (its Folder and Files
  // elements). True when the request completed. Holds zLock.
  bool FileList(char aSFT, TFolderInfo& aFolder) const;
  // GET of aURL ("|" sent as "&"): the whole body, at most the client's
  // in-memory cap (a reply to parse, a few KB as a rule). Throws
  // EQXcommsError when no complete answer arrived.
  std::string xxGetBody(const std::string& aURL) const;
  // GET of aURL streamed into the file aPath under the client's download
  // cap, never held whole in memory. The file is replaced only when the
  // whole body arrived and is larger than aMinBytes; the number of bytes
  // received comes back either way. Throws EQXcommsError when no complete
  // answer arrived and platform::OSError when the file cannot be written;
  // the file stays as it was then.
  std::uintmax_t xxDownloadTo(const std::string& aURL, const std::string& aPath,
                              std::uintmax_t aMinBytes) const;
  // "fileget" of aFilename (sent as given) from aIP:aPort, saved in
  // aLocalPath under its last part. True when a non-empty body was saved;
  // false, without a request, for a name without a usable last part.
  // Throws EQXcommsError when the server gave no complete answer and
  // platform::OSError when the file cannot be written.
  bool xxXMLdownload(const std::string& aIP, uint16_t aPort, char aSFT,
                     const std::string& aFilename, const std::string& aLocalPath) const;
  // xxXMLdownload from SvrInfo's server, holding zLock.
  bool DownloadFile(char aSFT, const std::string& aFilename, const std::string& aLocPath) const;
  // Brings the local file FN (runs of "/" read as one) up to date: true when
  // it is current (same version and size as the server's, and present) or
  // was downloaded whole and dated as the server's copy. False, logged, when
  // nothing came ("Could NOT upgrade : " + FN) or only 10 bytes or less
  // ("File did NOT download"); the local file then stays as it was. Throws
  // as xxXMLdownload.
  bool UpgradeFile(char aSFT, const std::string& FN) const;
  // Starts a TFolderUpdateThread for SvrInfo's server that synchronises
  // aFolder (deleting local files the server does not list) and downloads
  // every file when aForceAll; returns at once.
  void UpgradeFolder(char aSFT, const std::string& aFolder, const std::string& aSpec,
                     bool aForceAll);
  // Waits until every folder update this client started has ended.
  void WaitForFolderUpdates();
  // "photo" / "cover": downloads the image the reply names (area "sft",
  // "M" when missing) into ImageFolder and returns its local path, whether
  // or not the download succeeded. Throws as xxXMLdownload.
  std::string UpdatePhoto(int32_t aID) const;
  std::string UpdateCover(int32_t aID, const std::string& aISBN) const;

  // ---- Library records (qxCommsRecords.cpp) ----------------------------------
  //
  // The whole-document requests fill aDoc with the reply (left as it was
  // when none came) and are true when the reply's root has a child element.

  bool XMLresource(int32_t aID, const TXMLDoc& aDoc) const;
  bool XMLpatron(int32_t aID, const TXMLDoc& aDoc) const;
  bool XMLlevel(int32_t aLev, const TXMLDoc& aDoc) const;
  bool XMLgroup(int32_t aGrp, const TXMLDoc& aDoc) const;
  bool XMLcirc(const TCircRequest& aCirc, const TXMLDoc& aDoc) const;
  bool QXsearch(const TSearchRequest& aSearch, const TXMLDoc& aDoc) const;
  // "barcode" of the trimmed code: TheKind the first letter of "type" ("?"
  // when none), and when it is known TheID, TheMkr, TheTxt and TheColl from
  // "id", "txt", "info" and "coll". True when TheID > 0. A blank code sends
  // nothing.
  bool FindBarcode(const std::string& aBC, char& TheKind, int32_t& TheID, std::string& TheMkr,
                   std::string& TheTxt, std::string& TheColl) const;
  // "service" restart / status of aSvc; true when the request completed.
  // msg is the reply's "msg".
  bool XMLsvcRestart(const std::string& aSvc) const;
  bool XMLsvcStatus(const std::string& aSvc, std::string& msg) const;

  // ---- Settings and handlers -------------------------------------------------

  const platform::HttpClientSettings& HttpSettings() const { return zHttp; }
  void SetHttpSettings(const platform::HttpClientSettings& aValue) { zHttp = aValue; }
  // Empty: the default, which logs the message at level 1.
  void SetOnMessage(TCommsMessageEvent aHandler) { zOnMessage = std::move(aHandler); }
  // An extra reason to end CheckComms' pauses early (say, a stop request
  // that the run loop cannot read while it waits here).
  void SetOnStopCheck(std::function<bool()> aCheck) { zOnStopCheck = std::move(aCheck); }

 private:
  bool Stopping() const;
  // The primitive; aParsed tells whether aDoc now holds the reply.
  bool xxXMLreq(const std::string& aURL, const TXMLDoc& aDoc, bool& aParsed) const;
  // The HTTP settings of one request: a request under way is given up once
  // the program is stopping, unless the settings bring a check of their own.
  platform::HttpClientSettings RequestSettings() const;
  void ShowMessage(const std::string& aMessage) const;
  bool xxWholeDoc(std::string_view aRequest, std::string_view aParams, const TXMLDoc& aDoc) const;
  std::string xxImageDownload(const TXMLDoc& aDoc) const;
  static std::string xxFileGetURL(const std::string& aIP, uint16_t aPort, char aSFT,
                                  const std::string& aFilename);

  mutable platform::RWLock zLock;
  platform::HttpClientSettings zHttp;
  TCommsMessageEvent zOnMessage;
  std::function<bool()> zOnStopCheck;
  std::mutex zThreadsMutex;
  std::vector<std::unique_ptr<TFolderUpdateThread>> zFolderThreads;
};

// The text CheckComms shows when no server answered.
std::string CommsFailureMessage(uint16_t aPort, const std::string& aList);

extern TQXcomms* Comms;

// Creates Comms (when it does not exist); safe to call again after
// qxCommsFinal().
void qxCommsInit();
// Frees Comms. No thread may be using it.
void qxCommsFinal();
