/*
 * Talks to the server over HTTP GET and parses its XML replies, for server information, text
 * look-ups and external-engine requests. xxParam and xxParams build name=value pairs joined by
 * '|', which xxXMLreq turns into '&' just before sending; the reply is parsed into the caller's
 * document. CheckComms and UpdateSvrInfo hold zLock for writing while they update the shared
 * SvrInfo. When the configured server does not answer, CheckComms searches the address list,
 * follows a redirect list a server hands back, and saves a found address to the INI file.
 * qxCommsInit and qxCommsFinal create and destroy the instance behind Comms.
 */
#include "qxComms.h"

#include "qxCommsInternal.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "Application.h"
#include "Memory.h"
#include "StringList.h"
#include "Text.h"
#include "qcINI.h"
#include "qcLog.h"
#include "qcSystemInfo.h"
#include "qxVars.h"

// Points at the instance gComms owns between qxCommsInit and qxCommsFinal, and is null outside
// that span.
TQXcomms* Comms = nullptr;

namespace {

std::unique_ptr<TQXcomms> gComms;

// A reply above this size is worth handing the allocator's free memory back
// for once it has been parsed and let go.
constexpr std::size_t kLargeReply = 256 * 1024;

const char* const kSection = "QXsvr";
const char* const kLocalHost = "127.0.0.1";
constexpr uint16_t kDefaultGap = 30;
constexpr uint16_t kDefaultRetries = 30;

// A 16-bit setting from the INI file; the default is written when the key is
// missing, and stands for a value outside 0..65535.
uint16_t GetWord(TINI& aINI, const char* aKey, uint16_t aDefault) {
  const int32_t value = aINI.GetInteger(kSection, aKey, aDefault);
  // Example: -1 or 70000 in the file gives the default; the value is read as a 32-bit integer, so
  // it does not wrap before this check.
  return value >= 0 && value <= 0xFFFF ? static_cast<uint16_t>(value) : aDefault;
}

}  // namespace

std::string CommsFailureMessage(uint16_t aPort, const std::string& aList) {
  return "Could NOT contact the Corvina Server\ron port " + std::to_string(aPort) +
         " \"locally\" or at \r" + aList + "\r\r Please consult your local Network Administrator";
}

TQXcomms::TQXcomms() = default;

// ---- Framing ------------------------------------------------------------------

std::string TQXcomms::xxParam(std::string_view aName, std::string_view aValue) {
  return std::string(aName) + "=" + platform::percentEncode(aValue);
}

std::string TQXcomms::xxParam(std::string_view aName, int64_t aValue) {
  return std::string(aName) + "=" + std::to_string(aValue);
}

std::string TQXcomms::xxParams(std::initializer_list<std::string> aPairs) {
  std::string result;
  for (const auto& pair : aPairs) {
    if (!result.empty()) result += "|";
    result += pair;
  }
  return result;
}

std::string TQXcomms::xxURL(std::string_view aIP, uint16_t aPort, std::string_view aRequest,
                            std::string_view aParams) {
  std::string url = "http://" + std::string(aIP) + ":" + std::to_string(aPort) + "/";
  url += aRequest;
  if (!aParams.empty()) {
    url += "?";
    url += aParams;
  }
  return url;
}

std::string TQXcomms::xxSvrURL(std::string_view aRequest, std::string_view aParams) const {
  return xxURL(SvrInfo->SVRip(), SvrInfo->XMLport(), aRequest, aParams);
}

// ---- Requests -------------------------------------------------------------------

bool TQXcomms::xxXMLreq(const std::string& aURL, const TXMLDoc& aDoc) const {
  bool parsed = false;
  return xxXMLreq(aURL, aDoc, parsed);
}

bool TQXcomms::xxXMLreq(const std::string& aURL, const TXMLDoc& aDoc, bool& aParsed) const {
  aParsed = false;
  bool result = false;
  try {
    std::string url = aURL;
    // The swap works on a copy, so the caller's URL stays as given; every '|' in the URL becomes
    // '&', not only those between pairs.
    std::replace(url.begin(), url.end(), '|', '&');
    platform::HttpClient client(RequestSettings());
    platform::HttpGetResult reply = client.get(url);
    if (!reply.ok) {
      CommsTrace("xxXMLreq : " + reply.error);
      return false;
    }
    if (reply.body.empty()) return false;
    // From here on the result is true even if parsing throws; aParsed, not the result, tells the
    // caller whether the document was filled.
    result = true;
    // The parser honours a byte-order mark (UTF-8 or UTF-16) and reads UTF-8
    // otherwise. A body that does not parse leaves the caller's document alone.
    {
      // This block ends the parsed copy's life before releaseFreeMemory runs, so its nodes are
      // already freed by then.
      TXMLDoc parsed = XMLloadDoc(reply.body);
      // aDoc is a handle, so the const reference still lets reset copy the reply into the caller's
      // document; a null handle skips the copy but still sets aParsed.
      if (aDoc) aDoc->reset(*parsed);
      aParsed = true;
    }
    // A large reply's nodes went back in many small blocks, which the
    // allocator keeps unless told to return them.
    if (reply.body.size() > kLargeReply) platform::releaseFreeMemory();
  } catch (const std::exception& e) {
    CommsTrace(std::string("xxXMLreq : ") + e.what());
  } catch (...) {
  }
  return result;
}

bool TQXcomms::xxRequest(std::string_view aRequest, std::string_view aParams,
                         const TXMLDoc& aDoc) const {
  try {
    return xxXMLreq(xxSvrURL(aRequest, aParams), aDoc);
  } catch (...) {
    return false;
  }
}

bool TQXcomms::xxUpdateSvrInfo(const std::string& aIP, uint16_t aPort, TSvrInfo& aSI) const {
  TCommsTraceScope trace("GetServerInfo");
  TXMLDoc doc = XMLnewDoc("root");
  bool result = false;
  // The third argument receives aParsed, so result is true only when a reply arrived and parsed,
  // not merely when the request went through.
  xxXMLreq(xxURL(aIP, aPort, "info", ""), doc, result);
  if (result) aSI.CopyFrom(doc);
  // The address is set even on failure, so aSI names the address last tried.
  aSI.SetSVRip(aIP);
  return result;
}

// Written as appends: GCC 12 at -O3 warns, wrongly, that "literal" +
// std::string&& copies overlapping bytes (GCC bug 105329).
bool TQXcomms::TestComms(const std::string& aCandidate, std::string& aRedirect) const {
  TCommsTraceScope trace("TestComms : " + aCandidate);
  TSvrInfo fresh;
  const bool answered = xxUpdateSvrInfo(aCandidate, SvrInfo->XMLport(), fresh);
  // Commas around the list and around the candidate make find match whole entries only: with the
  // list "a,ab", candidate "a" matches ",a," and "b" does not match inside ",ab,". The local host
  // is always accepted.
  std::string known = ",";
  known.append(fresh.SVRiplist()).append(",").append(kLocalHost).append(",");
  if (answered && known.find("," + aCandidate + ",") != std::string::npos) return true;
  // Whether or not the candidate answered, the list held in fresh becomes the redirect; an empty
  // one tells the caller to keep going.
  aRedirect = fresh.SVRiplist();
  return false;
}

void TQXcomms::TryList(const std::string& aList, std::string& aFound,
                       std::string& aRedirect) const {
  TCommsTraceScope trace("TryList");
  aFound.clear();
  aRedirect.clear();
  for (const std::string& item : platform::splitCommaText(aList)) {
    const std::string candidate = platform::trim(item);
    if (candidate.empty()) continue;
    if (TestComms(candidate, aRedirect)) {
      aFound = candidate;
      return;
    }
    // A non-empty redirect stops this list at once, so the caller can try the redirect instead.
    if (!aRedirect.empty()) return;
  }
}

std::string TQXcomms::xxFindQXserver(const std::string& /*aIP*/, uint16_t /*aPort*/,
                                     uint16_t aRetries, uint16_t aGap,
                                     const std::string& aList) const {
  TCommsTraceScope trace("xxFindQXserver : " + aList);
  std::string found;
  std::string redirect;
  // Each pass tries the list, then the redirect it gave, at most once; a redirect from the
  // redirect list is dropped, because the next pass's TryList clears it.
  for (uint16_t pass = 0; pass < aRetries && found.empty(); ++pass) {
    if (Stopping()) break;
    TryList(aList, found, redirect);
    if (found.empty() && !redirect.empty()) {
      const std::string redirectList = redirect;
      TryList(redirectList, found, redirect);
    }
    if (found.empty()) {
      // With the defaults of 30 passes and 30 seconds, a server that is never found costs about 15
      // minutes of waiting, unless a stop ends the wait early.
      platform::waitUnlessStopping(std::chrono::seconds(aGap), zOnStopCheck);
    }
  }
  return found;
}

bool TQXcomms::CheckComms() {
  platform::WriteGuard lock(zLock);
  TCommsTraceScope trace("CheckComms");

  TINI ini(CommsIniFile);
  const uint16_t gap = GetWord(ini, "TestGap", kDefaultGap);
  const uint16_t retries = GetWord(ini, "TestRetries", kDefaultRetries);
  CommsTrace("Inter-Test Delay : " + std::to_string(gap));
  CommsTrace("Test Retries : " + std::to_string(retries));

  bool result = xxUpdateSvrInfo(SvrInfo->SVRip(), SvrInfo->XMLport(), *SvrInfo);
  if (!result) {
    const std::string list = SvrInfo->SVRiplist() + ",";
    CommsLog(1,
             "Checking for server on port " + std::to_string(SvrInfo->XMLport()) + " at " + list);
    const std::string found =
        xxFindQXserver(SvrInfo->SVRip(), SvrInfo->XMLport(), retries, gap, list);
    // An empty result clears the stored address, so a failed search leaves no server set.
    SvrInfo->SetSVRip(found);
    if (!found.empty()) result = xxUpdateSvrInfo(found, SvrInfo->XMLport(), *SvrInfo);
    if (result) {
      ini.WriteString(kSection, "SVRip", SvrInfo->SVRip());
      ini.WriteString(kSection, "XMLport", std::to_string(SvrInfo->XMLport()));
    }
  }

  if (result) {
    CommsLog(1, "Corvina Communications OK");
  } else {
    CommsLog(1, "Could NOT connect to Corvina server");
    ShowMessage(CommsFailureMessage(SvrInfo->XMLport(), SvrInfo->SVRiplist()));
    // A search cut short by a stop is the stop's, not a failure to report.
    if (!Stopping()) platform::requestTerminate();
  }
  return result;
}

bool TQXcomms::UpdateSvrInfo() {
  TCommsTraceScope trace("CheckComms " + SvrInfo->SVRip() + " : " +
                         std::to_string(SvrInfo->XMLport()));
  platform::WriteGuard lock(zLock);
  TXMLDoc doc = XMLnewDoc("root");
  // A reply that never came leaves the document empty, which the check
  // below reports; only a request that could not be made is "failed to respond".
  try {
    xxXMLreq(xxSvrURL("info", ""), doc);
  } catch (...) {
    CommsLog(2, "QXv8 Server failed to respond");
  }
  // Success needs at least one element under the root; a bare root, or one holding only text,
  // counts as no configuration.
  const pugi::xml_node root = doc->document_element();
  if (!root.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; })) {
    CommsLog(2, "QXv8 Server failed to return configuration details");
    return false;
  }
  CommsLog(2, "QXv8 Server responding OK");
  SvrInfo->SetXML(XMLdocText(doc));
  std::vector<TLookupEntry> entries;
  Lookup(1, "", entries);
  LookupNames->clear();
  for (const auto& entry : entries) (*LookupNames)[entry.Key] = entry.Text;
  return true;
}

bool TQXcomms::XMLexternal(uint16_t aType, const std::string& aName, const std::string& /*aIP*/,
                           uint16_t aPort) const {
  TCommsTraceScope trace("XMLexternal");
  TXMLDoc doc = XMLnewDoc("root");
  xxRequest("externalengine",
            xxParams({xxParam("type", aType), xxParam("name", aName), xxParam("port", aPort)}),
            doc);
  // A missing reply, or a root without ok="1", gives false.
  return XMLgetAttr(doc->document_element(), "ok", int32_t{0}) == 1;
}

bool TQXcomms::Login(const std::string& /*aUser*/, const std::string& /*aPassword*/, std::string& M,
                     std::string& C, int32_t& X) {
  TCommsTraceScope trace("Login");
  platform::WriteGuard lock(zLock);
  C = "FFFF";
  X = 0;
  M.clear();
  CommsLog(2, "QXv8 Server failed to return configuration details");
  return false;
}

void TQXcomms::Lookup(int32_t WhichList, const std::string& TheText,
                      std::vector<TLookupEntry>& TheResult) const {
  TheResult.clear();
  const std::string text = platform::trim(TheText);
  // Blank search text makes no request and leaves the result empty.
  if (text.empty()) return;
  TCommsTraceScope trace("Lookup \"" + std::to_string(WhichList) + "\"");
  TXMLDoc doc = XMLnewDoc("root");
  xxRequest("textlookup", xxParams({xxParam("W", WhichList), xxParam("S", text)}), doc);
  for (pugi::xml_node child : doc->document_element().children()) {
    if (child.type() != pugi::node_element) continue;
    // Non-element children such as comments are skipped; a missing k or s gives 0 or an empty
    // string.
    TheResult.push_back({XMLgetAttr(child, "k", int32_t{0}), XMLgetAttr(child, "s", "")});
  }
}

platform::HttpClientSettings TQXcomms::RequestSettings() const {
  platform::HttpClientSettings settings = zHttp;
  // A give-up check set by the caller is kept; otherwise a stop cuts requests short. The lambda
  // captures this, so the settings must not outlive the object.
  if (!settings.giveUp) settings.giveUp = [this] { return Stopping(); };
  return settings;
}

bool TQXcomms::Stopping() const { return platform::stopping() || (zOnStopCheck && zOnStopCheck()); }

void TQXcomms::ShowMessage(const std::string& aMessage) const {
  if (zOnMessage) {
    zOnMessage(aMessage);
    return;
  }
  // One log line per line of the message.
  std::string lines = aMessage;
  std::replace(lines.begin(), lines.end(), '\r', '\x13');
  CommsLog(1, lines);
}

void qxCommsInit() {
  // Calling this again keeps the existing instance and points Comms at it.
  if (!gComms) gComms = std::make_unique<TQXcomms>();
  Comms = gComms.get();
}

void qxCommsFinal() {
  // Comms is cleared before the instance is destroyed, so it never points at a destroyed object.
  Comms = nullptr;
  gComms.reset();
}
