// A small blocking HTTP client for the requests the programs send to the
// library server: one GET of a URL that returns the whole body or fails, or
// that hands the body on piece by piece as it arrives (a download going to a
// file). Every request has a connect time-out and an overall time-out, so a
// server that accepts a connection and never answers cannot hold the caller
// for ever. Bodies are capped in size, so a hostile server cannot exhaust
// memory: a body held in memory (a reply that is parsed into a document) has
// a small cap, a body handed on has a larger cap of its own. Only http and https are spoken, a few
// redirects are followed at most, and no proxy is used unless the settings name one (the
// environment's proxy variables are ignored). A caller that must not wait out the time-outs (a
// program asked to stop) gives a check that ends the request.
//
// Thread-safety: an HttpClient is used by one thread at a time; any number of
// clients may run at once on different threads. The library's global set-up
// runs once per process, on first use, under its own lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

typedef void CURL;

namespace platform {

struct HttpClientSettings {
  std::chrono::milliseconds connectTimeout{5000};  // to open the connection
  std::chrono::milliseconds totalTimeout{30000};   // for the whole request
  // A body held in memory: a reply parsed into a document takes about twenty
  // times its size while it is parsed and copied, so 2 MiB of the densest
  // XML costs some 85 MB; the records the programs ask for take a few KB.
  std::size_t maxBodyBytes = 2u * 1024 * 1024;
  std::uintmax_t maxDownloadBytes = 64u * 1024 * 1024;  // a body handed on as it arrives
  long maxRedirects = 3;                                // 0: redirects are not followed
  std::string proxy;                                    // "host:port"; empty: no proxy
  // Asked about every second while a request waits, on the requesting
  // thread; true ends the request at once ("given up"). Empty: never.
  std::function<bool()> giveUp;
};

struct HttpGetResult {
  bool ok = false;               // a complete answer with a status below 400 arrived
  long status = 0;               // the HTTP status, 0 when no answer arrived
  std::string body;              // the body when ok and held in memory; empty otherwise
  std::uintmax_t bodyBytes = 0;  // the bytes of the body received
  std::string error;             // why the request failed; empty when ok
};

class HttpClient {
 public:
  // Throws std::runtime_error when the library cannot make a handle.
  explicit HttpClient(HttpClientSettings settings = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends a GET for url on a fresh connection and reads the whole body.
  // Never throws for network or protocol failures: they come back as ok =
  // false with a reason.
  HttpGetResult get(const std::string& url);

  // Receives the body's bytes in order, as they arrive.
  using BodyWriter = std::function<void(std::string_view)>;

  // The same GET, handing the body to write instead of keeping it, under
  // maxDownloadBytes. An exception from write ends the request (ok = false,
  // the exception's text as the error); write is not called again after it.
  // The caller decides what to do with a part written before a failure.
  HttpGetResult get(const std::string& url, const BodyWriter& write);

  const HttpClientSettings& settings() const { return settings_; }

 private:
  struct Sink;
  HttpGetResult perform(const std::string& url, Sink& sink, std::uintmax_t limit);

  HttpClientSettings settings_;
  CURL* curl_ = nullptr;
};

// Percent-encodes every byte except the unreserved characters of a URL
// (letters, digits, "-", ".", "_", "~"), so the text can stand as one query
// value: "a b&c" gives "a%20b%26c".
std::string percentEncode(std::string_view text);

}  // namespace platform
