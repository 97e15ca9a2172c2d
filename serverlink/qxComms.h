// The client of the library server's XML-over-HTTP interface. Every request
// is a plain GET to the server's XML port, "http://<SvrInfo.SVRip>:<XMLport>/
// <request>?name=value|name=value", and every reply is an XML document. This
// unit holds the request framing and the primitive every operation sends
// through, the start-up check that finds an answering server (CheckComms),
// the refresh of the shared server record (UpdateSvrInfo), and the
// registration of an external search engine (XMLexternal).
//
// Framing: operations join "name=value" pairs with "|"; the primitive turns
// every "|" into "&" before sending. Values are percent-encoded as they are
// put into a pair (xxParam), so a value may hold blanks, "&", "#" or "|".
// No request ever raises: a failure becomes an empty reply and the caller's
// defaults. Every request has a connect and an overall time-out
// (HttpSettings), so an unanswered request ends.
//
// When CheckComms finds no server it logs, passes a message for a person to
// the OnMessage handler (by default: written to the log, which echoes it on
// the console in console mode; nothing ever waits for a person), and asks the
// application to terminate (platform::requestTerminate, read by the engine's
// run loop). Its pauses between search passes end early once the program is
// stopping (platform::stopping, or the OnStopCheck the program sets).
//
// Ownership: qxCommsInit() creates the process-wide Comms, qxCommsFinal()
// frees it. The client keeps no state but its lock and settings: the server's
// address, port and record live in SvrInfo.
//
// Thread-safety: any thread may call any operation. CheckComms, UpdateSvrInfo
// and Login hold zLock for writing for their whole run (CheckComms up to its
// whole search); the other requests take no lock and may run in parallel,
// each with its own HTTP client and document. Set the handlers and settings
// before other threads use the client. Needs qcXMLutilsInit(), AppLog for its
// log lines, SvrInfo, and the server-link variables (CommsIniFile,
// LookupNames).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "HttpClient.h"
#include "RWLock.h"
#include "qcXMLutils.h"
#include "qxSvrInfo.h"

// Receives the text CheckComms has for a person when no server answers.
using TCommsMessageEvent = std::function<void(const std::string& aMessage)>;

// One entry of a text look-up: the server's key and its text.
struct TLookupEntry {
  int32_t Key = 0;
  std::string Text;
};

class TQXcomms {
 public:
  TQXcomms();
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
  // happened. True when the server sent a non-empty body.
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
  void ShowMessage(const std::string& aMessage) const;

  mutable platform::RWLock zLock;
  platform::HttpClientSettings zHttp;
  TCommsMessageEvent zOnMessage;
  std::function<bool()> zOnStopCheck;
};

// The text CheckComms shows when no server answered.
std::string CommsFailureMessage(uint16_t aPort, const std::string& aList);

extern TQXcomms* Comms;

// Creates Comms (when it does not exist); safe to call again after
// qxCommsFinal().
void qxCommsInit();
// Frees Comms. No thread may be using it.
void qxCommsFinal();
