// The engine's HTTP listener: a small embedded server that answers GET (and
// HEAD) requests by calling one handler with the decoded document path, the
// decoded query parameters and the peer's address, and sends back the text
// the handler leaves in the response, with status 200 and an XML content
// type. A large answer need not be held whole: the handler may give a body
// source instead, which produces the body piece by piece as the client takes
// it (never for HEAD, which gets the headers only). It listens on one port of every local address
// (IPv6 and IPv4 when the machine has IPv6, IPv4 otherwise), or of one address when asked.
//
// Requests run concurrently: by default each connection gets a thread of its
// own; a fixed pool of worker threads can be chosen instead. The listener
// protects itself from clients that hold connections without using them:
// - a connection must deliver its whole request within the request time-out
//   of being opened, or of its previous answer, or it is closed; a client
//   that trickles its request byte by byte gains nothing over one that sends
//   nothing. A request is answered as soon as its head is complete: a body
//   (of no use to a GET) is never waited for, and the connection is closed
//   after such an answer;
// - a connection with no traffic at all for the idle time-out is closed, also
//   while a request is being read or an answer sent, and between requests;
// - the number of open connections is capped (never above what the
//   process's open-file limit allows), and so is the number from any one
//   client address; a connection beyond either cap is closed as soon as it
//   is accepted, never left waiting;
// - a request line or header block larger than the per-connection memory
//   limit is refused by the server itself ("414 URI Too Long", "431 Request
//   Header Fields Too Large") before the handler sees it.
// The per-address cap leaves the library server, one address that rightly
// opens several connections at once, far more than it uses, while one
// misbehaving address can take only a share of the listener.
//
// Other methods than GET and HEAD get "405 Method Not Allowed" without
// reaching the handler. An exception escaping the handler is caught and
// answered with "500 Internal Server Error" and an empty body.
//
// Thread-safety: the handler is called from the server's threads, several at
// a time; it must be safe to call concurrently. An HttpServer object itself is
// created, stopped and destroyed on one thread; port() may be read anywhere.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct MHD_Daemon;

namespace platform {

class HttpServerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HttpRequest {
  std::string method;  // "GET" or "HEAD"
  std::string path;    // the document path, percent-decoded ("/search")
  std::string peerIP;  // "127.0.0.1", "::1"; IPv4 peers on a dual-stack socket in IPv4 form
  std::vector<std::pair<std::string, std::string>> params;  // decoded, in request order

  // The value of the first parameter whose name equals name without regard
  // to ASCII case; empty text when there is none.
  std::string param(std::string_view name) const;

  // Whether nobody waits for the answer any more: the client has closed its
  // connection or the server is stopping. Cheap enough to ask every few
  // milliseconds of a long piece of work, which should then give up. Always
  // false for a request not made by an HttpServer.
  bool abandoned() const;

 private:
  friend struct HttpServerCallbacks;
  int socket_ = -1;
  const std::atomic<bool>* stopping_ = nullptr;
};

// A body produced while it is sent. Its size is known before the first byte
// goes, and is sent as the Content-Length; read() is then called on one of
// the server's threads, one call at a time, each time the client can take
// more, until the whole size has been read or the connection ends. The
// source is destroyed, on one of the server's threads, once the answer has
// ended either way.
class HttpBodySource {
 public:
  virtual ~HttpBodySource() = default;
  // The body's exact size in bytes.
  virtual std::uint64_t size() const = 0;
  // Copies the next bytes of the body, at most capacity and at least one,
  // into buffer and returns how many. Returning 0 or throwing before size()
  // bytes have been read ends the connection mid-answer.
  virtual std::size_t read(char* buffer, std::size_t capacity) = 0;
};

struct HttpResponse {
  std::string contentText;  // the body; empty unless the handler sets it
  std::string contentType = "text/xml; charset=utf-8";
  // When set, the body comes from here instead of contentText.
  std::unique_ptr<HttpBodySource> bodySource;

  // The whole body as text: contentText, or all a body source produces, read
  // into contentText (the source is used up and let go). For callers that
  // answer requests without a server, such as tests.
  std::string& bodyText();
};

struct HttpServerSettings {
  uint16_t port = 0;                // 0: any free port, see HttpServer::port()
  std::string bindAddress;          // numeric IPv4/IPv6 address; empty: every address
  unsigned workerThreads = 0;       // 0: a thread per connection; n: a pool of n threads
  unsigned connectionLimit = 1000;  // open connections at once; more are refused
  // Open connections from one client address at once; more are refused. The
  // library server sends one request per search under way, a handful at a
  // time; a tenth of the listener means ten addresses must misbehave
  // together to fill it.
  unsigned connectionsPerAddress = 100;
  unsigned connectionTimeoutSeconds = 15;  // a connection without traffic is closed after this
  unsigned requestTimeoutSeconds = 10;     // a whole request must arrive within this
  std::size_t connectionMemoryLimit = 32 * 1024;  // request line and headers must fit
  unsigned stopGraceMilliseconds = 10000;         // how long stop() waits for running requests
};

class HttpServer {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;

  // Starts listening at once. Throws HttpServerError naming the port when the
  // port is in use or the server cannot start, and naming the address when it
  // is not a numeric address of this machine.
  HttpServer(const HttpServerSettings& settings, Handler handler);
  ~HttpServer();  // stop()
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port listened on (the chosen one when the settings asked for 0).
  uint16_t port() const { return port_; }

  // The size of the pieces a body source is asked for.
  static constexpr std::size_t kBodyBlockBytes = 256 * 1024;

  // Stops accepting connections, marks every request abandoned, waits (up to
  // the grace period) until every request already being handled has been
  // answered, then closes every connection and joins the server's threads.
  // Safe to call twice.
  void stop();

  // The server library's callbacks, which reach the members below.
  friend struct HttpServerCallbacks;

 private:
  class Connections;

  void startDaemon(int listenSocket);

  HttpServerSettings settings_;
  Handler handler_;
  std::unique_ptr<Connections> connections_;
  MHD_Daemon* daemon_ = nullptr;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};

  std::mutex inFlightMutex_;
  std::condition_variable inFlightDone_;
  int inFlight_ = 0;  // requests between the handler's call and the end of their answer
};

}  // namespace platform
