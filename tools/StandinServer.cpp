/*
 * Answers the listener's HTTP requests. Each request passes Handle, then Record, which stores it,
 * logs it and turns "externalengine" into a registration. Next comes Hold, which delays or hangs
 * until the destructor signals zStopped, and then Answer. Answer takes the first match of an
 * in-memory reply, a replies-folder file, the record, the registration acknowledgement, the file
 * requests and finally an empty root. zMutex guards the behaviour and delay, replies, recorded
 * lists, zInfo and zStopping, while zOutMutex keeps printed lines whole.
 */
#include "StandinServer.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "DateTime.h"
#include "HttpClient.h"
#include "StandinFiles.h"
#include "Text.h"
#include "qxSvrInfo.h"

namespace standin {

namespace {

const char* const kGarbage = "this is not XML <<<";
const char* const kEmptyRoot = "<?xml version=\"1.0\" encoding=\"utf-8\"?><root/>";
const char* const kRegistered = "<?xml version=\"1.0\" encoding=\"utf-8\"?><root ok=\"1\"/>";
const char* const kXMLType = "text/xml; charset=utf-8";
const char* const kBinaryType = "application/octet-stream";

std::string ReadWholeFile(const std::string& path, bool& found) {
  std::ifstream in(path, std::ios::binary);
  // found reports whether the open succeeded, so an existing empty file counts as found, with
  // empty text.
  found = static_cast<bool>(in);
  if (!found) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh record's defaults, with this server's port and addresses.
std::string DefaultRecord(uint16_t port, const std::string& hosts) {
  TSvrInfo record;
  record.SetXMLport(port);
  record.SetSVRiplist(hosts);
  return record.XML();
}

// "%" and control characters as %XX; everything else as it is.
std::string LineSafe(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Worked: a tab becomes "%09", a newline "%0A", "%" itself "%25" and DEL "%7F". Bytes from
    // 0x80 up pass unchanged, so UTF-8 text survives.
    if (c < 0x20 || c == 0x7F || c == '%') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string NowText() {
  // One reading of the clock feeds both halves, so the date and the time belong to the same
  // instant.
  const TDateTime now = platform::nowLocal();
  return platform::formatDateTime("yyyy-mm-dd", now) + "T" +
         platform::formatDateTime("hh:nn:ss", now);
}

// The first value of the parameter name (any case); empty without one.
std::string Param(const Request& r, const char* name) {
  // Parameters are scanned in received order, so of duplicated keys the first wins.
  for (const auto& [key, value] : r.params) {
    if (platform::sameText(key, name)) return value;
  }
  return {};
}

// Written as appends: GCC 12 at -O3 warns, wrongly, that "literal" +
// std::string&& copies overlapping bytes (GCC bug 105329).
std::string RequestLine(const Request& r) {
  // The peer is written raw, while the name and every key and value are percent-encoded.
  std::string line = "request peer=" + r.peer + " name=" + platform::percentEncode(r.name);
  for (const auto& [key, value] : r.params) {
    line.append(" ").append(platform::percentEncode(key)).append("=");
    line.append(platform::percentEncode(value));
  }
  return line;
}

}  // namespace

std::string RegistrationLine(const Registration& r) {
  // The name goes last because LineSafe leaves its spaces alone, and it runs to the line's end.
  return "registration time=" + r.time + " peer=" + r.peer + " type=" + LineSafe(r.type) +
         " port=" + LineSafe(r.port) + " name=" + LineSafe(r.name);
}

StandinServer::StandinServer(Options options, std::ostream* out)
    : zOptions(std::move(options)), zOut(out) {
  // The record file is read before the listener exists, so a failure throws before any request can
  // arrive.
  if (!zOptions.infoFile.empty()) {
    bool found = false;
    zInfo = ReadWholeFile(zOptions.infoFile, found);
    if (!found) throw std::runtime_error("cannot read the record file " + zOptions.infoFile);
  }
  // Opening in append mode checks up front that the file is writable and creates it when missing.
  // The temporary stream closes at once.
  if (!zOptions.registrationsFile.empty() &&
      !std::ofstream(zOptions.registrationsFile, std::ios::app | std::ios::binary)) {
    throw std::runtime_error("cannot write the registrations file " + zOptions.registrationsFile);
  }
  platform::HttpServerSettings settings;
  settings.bindAddress = zOptions.bindAddress;
  settings.port = zOptions.port;
  settings.stopGraceMilliseconds = 2000;
  // The lambda captures this, so Handle may run on listener threads from here on.
  zServer = std::make_unique<platform::HttpServer>(
      settings, [this](const platform::HttpRequest& request, platform::HttpResponse& response) {
        Handle(request, response);
      });
  if (zOptions.infoFile.empty()) {
    const std::string hosts =
        zOptions.hosts.empty() ? (zOptions.bindAddress.empty() ? "127.0.0.1" : zOptions.bindAddress)
                               : zOptions.hosts;
    std::lock_guard lock(zMutex);
    zInfo = DefaultRecord(zServer->port(), hosts);
  }
}

StandinServer::~StandinServer() {
  {
    std::lock_guard lock(zMutex);
    // zStopping is set under the lock before notify_all, so a waiter cannot check it and then miss
    // the wake-up.
    zStopping = true;
  }
  zStopped.notify_all();
  // Requests held in Hold are released first, so their handlers return before the listener is
  // stopped.
  zServer->stop();
}

void StandinServer::SetReply(const std::string& name, std::string text) {
  std::lock_guard lock(zMutex);
  // Lower-casing the key makes lookup in Answer case-free, and a second SetReply for a name
  // replaces the first.
  zReplies[platform::lowerAscii(name)] = std::move(text);
}

void StandinServer::ClearReply(const std::string& name) {
  std::lock_guard lock(zMutex);
  zReplies.erase(platform::lowerAscii(name));
}

void StandinServer::SetBehaviour(Behaviour behaviour, std::chrono::milliseconds delay) {
  std::lock_guard lock(zMutex);
  // Only requests that read these values afterwards see the change; requests already in Hold keep
  // theirs.
  zOptions.behaviour = behaviour;
  zOptions.delay = delay;
}

std::vector<Registration> StandinServer::Registrations() const {
  std::lock_guard lock(zMutex);
  return zRegistrations;
}

std::vector<Request> StandinServer::Requests() const {
  std::lock_guard lock(zMutex);
  return zRequests;
}

void StandinServer::Handle(const platform::HttpRequest& http, platform::HttpResponse& response) {
  // "/info" becomes "info", and a path without a leading slash is kept as it is.
  Request request{http.path.starts_with('/') ? http.path.substr(1) : http.path, http.peerIP,
                  http.params};
  // Recording comes before any misbehaviour, so garbage, empty and hanging requests are still
  // listed and registrations still logged.
  Record(request);

  Behaviour behaviour;
  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(zMutex);
    behaviour = zOptions.behaviour;
    delay = zOptions.delay;
  }
  if (!Hold(behaviour, delay)) return;  // stopping: an empty answer
  switch (behaviour) {
    case Behaviour::Garbage:
      response.contentText = kGarbage;
      break;
    case Behaviour::Empty:
    // Hold returns false for Hang, so the Hang case here only completes the switch.
    case Behaviour::Hang:
      break;
    case Behaviour::Normal:
      std::tie(response.contentText, response.contentType) = Answer(request);
      break;
  }
}

bool StandinServer::Hold(Behaviour behaviour, std::chrono::milliseconds delay) {
  std::unique_lock lock(zMutex);
  if (behaviour == Behaviour::Hang) {
    // The predicate survives spurious wake-ups, and only the destructor sets zStopping.
    zStopped.wait(lock, [this] { return zStopping; });
    return false;
  }
  // A zero delay skips waiting. Worked: with a 500 ms delay the wait ends after 500 ms, or earlier
  // if stopping begins.
  if (delay.count() > 0) zStopped.wait_for(lock, delay, [this] { return zStopping; });
  return !zStopping;
}

std::pair<std::string, std::string> StandinServer::Answer(const Request& request) {
  const std::string key = platform::lowerAscii(request.name);
  {
    std::lock_guard lock(zMutex);
    auto canned = zReplies.find(key);
    if (canned != zReplies.end()) return {canned->second, kXMLType};
  }
  // Only a key that is non-empty, has no "/" and is not ".." is tried, as folder/key.xml. For
  // example, "Info" reads info.xml. The file is read at every request, so edits apply at once.
  if (!zOptions.repliesFolder.empty() && key.find('/') == std::string::npos && key != ".." &&
      !key.empty()) {
    bool found = false;
    std::string text = ReadWholeFile(zOptions.repliesFolder + "/" + key + ".xml", found);
    if (found) return {text, kXMLType};
  }
  if (key == "info") {
    // zInfo is read under the lock because the constructor writes it while requests may already
    // arrive.
    std::lock_guard lock(zMutex);
    return {zInfo, kXMLType};
  }
  if (key == "externalengine") return {kRegistered, kXMLType};
  // Without a files folder, these names fall through to the empty root.
  if (!zOptions.filesFolder.empty()) {
    if (key == "fileget")
      return {FileGetBody(zOptions.filesFolder, Param(request, "file")), kBinaryType};
    if (key == "filelist")
      return {FileListReply(zOptions.filesFolder, Param(request, "spec")), kXMLType};
    if (key == "fileinfo")
      return {FileInfoReply(zOptions.filesFolder, Param(request, "fn")), kXMLType};
  }
  return {kEmptyRoot, kXMLType};
}

void StandinServer::Record(const Request& request) {
  // Storing, printing and appending all happen under zMutex, so the lists, the printed lines and
  // the file stay in one order. Print then takes zOutMutex inside zMutex.
  std::lock_guard lock(zMutex);
  zRequests.push_back(request);
  if (zOptions.logRequests) Print(RequestLine(request));
  if (!platform::sameText(request.name, "externalengine")) return;

  Registration r;
  r.time = NowText();
  r.peer = request.peer;
  for (const auto& [key, value] : request.params) {
    // For each of type, name and port, the first value received wins.
    if (platform::sameText(key, "type") && r.type.empty()) r.type = value;
    if (platform::sameText(key, "name") && r.name.empty()) r.name = value;
    if (platform::sameText(key, "port") && r.port.empty()) r.port = value;
  }
  zRegistrations.push_back(r);
  const std::string line = RegistrationLine(r);
  Print(line);
  if (!zOptions.registrationsFile.empty()) {
    // The file is reopened for each registration and closed at the end of this scope, so each line
    // reaches the file at once.
    std::ofstream file(zOptions.registrationsFile, std::ios::app | std::ios::binary);
    file << line << '\n';
  }
}

void StandinServer::Print(const std::string& line) {
  // A null stream turns off all printing.
  if (zOut == nullptr) return;
  std::lock_guard lock(zOutMutex);
  *zOut << line << std::endl;
}

}  // namespace standin
