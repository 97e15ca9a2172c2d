// A stand-in for the library server's XML-over-HTTP interface, for tests and
// the demo. It answers:
//  - "info" with a server record: a fresh record's defaults with the
//    listening port as XML port and the configured host list, or the text of
//    a record file;
//  - "externalengine" with <root ok="1"/>, recording each registration (type,
//    name, port, peer, time), printing it as one line and optionally
//    appending that line to a file;
//  - "filelist", "fileinfo" and "fileget" from a real folder when one is
//    given (StandinFiles.h);
//  - any request name with a canned reply when one is set (in memory, or a
//    file <name>.xml in the replies folder, read at each request), which
//    takes precedence over the two built-in answers above;
//  - everything else with an empty <root/>.
// For tests it can misbehave: answer text that is not XML, answer an empty
// body, delay every answer, or take a request and never answer it.
//
// Registration lines (one per registration, flushed at once):
//   registration time=2026-01-31T09:05:00 peer=127.0.0.1 type=2 port=16003 name=My Videos
// The name runs to the end of the line; "%" and control characters in it are
// written as %XX so a line stays one line. With request logging, each request
// also prints "request peer=<ip> name=<request> <param>=<value>...", names and
// values percent-encoded.
//
// Thread-safety: requests are answered on the listener's threads; every
// public member may be called from any thread. The destructor releases
// requests held by the hang and delay behaviours and stops the listener.
// Needs qcXMLutilsInit().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "HttpServer.h"

namespace standin {

enum class Behaviour { Normal, Garbage, Empty, Hang };

struct Options {
  std::string bindAddress = "127.0.0.1";  // empty: every local address
  uint16_t port = 0;                      // 0: a free port
  std::string hosts;                      // the record's address list; empty: the bind address
  std::string infoFile;                   // record text answered for "info"; empty: defaults
  std::string repliesFolder;              // canned replies as <request>.xml; empty: none
  std::string registrationsFile;          // registration lines appended here; empty: none
  std::string filesFolder;                // the folder the file requests serve; empty: none
  bool logRequests = false;               // print a line per request
  Behaviour behaviour = Behaviour::Normal;
  std::chrono::milliseconds delay{0};  // before every answer
};

struct Registration {
  std::string time;  // local time, yyyy-mm-ddThh:nn:ss
  std::string peer;
  std::string type;  // the parameters as received
  std::string name;
  std::string port;
};

struct Request {
  std::string name;  // the path without its leading "/"
  std::string peer;
  std::vector<std::pair<std::string, std::string>> params;  // decoded, in order
};

// The registration line printed and appended for r (without line end).
std::string RegistrationLine(const Registration& r);

class StandinServer {
 public:
  // Starts listening at once. Lines go to out when given. Throws
  // std::runtime_error when the record file cannot be read and
  // platform::HttpServerError when the address or port cannot be used.
  explicit StandinServer(Options options, std::ostream* out = nullptr);
  ~StandinServer();
  StandinServer(const StandinServer&) = delete;
  StandinServer& operator=(const StandinServer&) = delete;

  uint16_t port() const { return zServer->port(); }
  const std::string& InfoText() const { return zInfo; }

  // Answers request name (any case) with text from now on.
  void SetReply(const std::string& name, std::string text);
  void ClearReply(const std::string& name);
  void SetBehaviour(Behaviour behaviour, std::chrono::milliseconds delay = {});

  std::vector<Registration> Registrations() const;
  std::vector<Request> Requests() const;

 private:
  void Handle(const platform::HttpRequest& request, platform::HttpResponse& response);
  // Waits for the delay, or for ever under Hang, unless the server stops
  // first. False when it stopped.
  bool Hold(Behaviour behaviour, std::chrono::milliseconds delay);
  // The reply to request and its content type.
  std::pair<std::string, std::string> Answer(const Request& request);
  void Record(const Request& request);
  void Print(const std::string& line);

  Options zOptions;
  std::ostream* zOut;
  std::string zInfo;

  mutable std::mutex zMutex;
  std::condition_variable zStopped;
  bool zStopping = false;
  std::map<std::string, std::string> zReplies;  // by lower-case name
  std::vector<Registration> zRegistrations;
  std::vector<Request> zRequests;
  std::mutex zOutMutex;

  std::unique_ptr<platform::HttpServer> zServer;  // last: stops before the rest goes
};

}  // namespace standin
