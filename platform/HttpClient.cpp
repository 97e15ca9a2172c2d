/*
 * Wraps one libcurl easy handle per client. Each get builds a Sink that appends to a string or
 * forwards to a writer; perform resets the handle, sets every option afresh, runs the transfer and
 * turns libcurl's code, the sink's flags and the error buffer into an HttpGetResult. Global
 * initialisation runs through std::call_once before the first handle is made.
 */
#include "HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <stdexcept>

namespace platform {

namespace {

void globalInitOnce() {
  static std::once_flag once;
  // If the initialiser throws, std::call_once leaves the flag unset, so a later client tries
  // again.
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw std::runtime_error("HTTP client: the library could not be initialised");
    }
  });
}

long toMillis(std::chrono::milliseconds d) {
  // libcurl reads a time-out of 0 as no time-out, so zero or negative settings become 1 ms
  // instead.
  return d.count() > 0 ? static_cast<long>(d.count()) : 1L;
}

// Asks the caller's give-up check, which libcurl calls about every second
// (more often while data flows); a true answer ends the transfer.
int askGiveUp(void* check, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  try {
    // A non-zero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which perform reports
    // as "given up".
    return (*static_cast<const std::function<bool()>*>(check))() ? 1 : 0;
  } catch (...) {
    return 0;  // nothing may pass through the library
  }
}

}  // namespace

// Where the body goes: appended to a text or handed to a writer, counted
// against the request's cap either way.
struct HttpClient::Sink {
  std::string* body = nullptr;
  const BodyWriter* writer = nullptr;
  std::uintmax_t limit = 0;
  std::uintmax_t received = 0;
  bool overflow = false;
  std::string writeError;

  static size_t take(char* data, size_t size, size_t count, void* target) {
    auto* sink = static_cast<Sink*>(target);
    const size_t bytes = size * count;
    // received never exceeds limit, so the subtraction cannot wrap; with limit 10 and 8 received,
    // a 5-byte piece sets overflow.
    if (bytes > sink->limit - sink->received) {
      sink->overflow = true;
      return 0;  // makes the transfer fail
    }
    try {
      if (sink->body != nullptr) {
        // Exactly one of body and writer is set, by the get that made the sink.
        sink->body->append(data, bytes);
      } else {
        (*sink->writer)(std::string_view(data, bytes));
      }
    } catch (const std::exception& e) {
      // Exceptions must not cross libcurl's C frames, so the message is kept for perform and the
      // piece is refused.
      sink->writeError = e.what();
      return 0;
    } catch (...) {
      sink->writeError = "the body could not be kept";
      return 0;
    }
    sink->received += bytes;
    return bytes;
  }
};

HttpClient::HttpClient(HttpClientSettings settings) : settings_(std::move(settings)) {
  globalInitOnce();
  curl_ = curl_easy_init();
  if (curl_ == nullptr) throw std::runtime_error("HTTP client: no handle could be made");
}

HttpClient::~HttpClient() { curl_easy_cleanup(curl_); }

HttpGetResult HttpClient::get(const std::string& url) {
  std::string body;
  Sink sink;
  sink.body = &body;
  // A partial body from a failed request is dropped and result.body stays empty.
  HttpGetResult result = perform(url, sink, settings_.maxBodyBytes);
  if (result.ok) result.body = std::move(body);
  return result;
}

HttpGetResult HttpClient::get(const std::string& url, const BodyWriter& write) {
  Sink sink;
  sink.writer = &write;
  return perform(url, sink, settings_.maxDownloadBytes);
}

HttpGetResult HttpClient::perform(const std::string& url, Sink& sink, std::uintmax_t limit) {
  HttpGetResult result;
  sink.limit = limit;
  char errorText[CURL_ERROR_SIZE] = {};

  // Reset clears every option of the previous request, so nothing carries over between calls.
  curl_easy_reset(curl_);
  curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals for its time-outs, which a process with several threads
  // needs.
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, settings_.maxRedirects > 0 ? 1L : 0L);
  curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, settings_.maxRedirects);
  // An empty proxy turns proxies off, including those named by the environment.
  curl_easy_setopt(curl_, CURLOPT_PROXY, settings_.proxy.c_str());
  curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, toMillis(settings_.connectTimeout));
  curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, toMillis(settings_.totalTimeout));
  // libcurl can refuse a reply whose announced length exceeds the cap before reading it;
  // curl_off_t is signed, hence the clamp.
  curl_easy_setopt(curl_, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(std::min<std::uintmax_t>(limit, INT64_MAX)));
  // A status of 400 or above fails the transfer, so ok implies a lower status.
  curl_easy_setopt(curl_, CURLOPT_FAILONERROR, 1L);
  // Together with FRESH_CONNECT, each request opens and closes its own connection.
  curl_easy_setopt(curl_, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl_, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Sink::take);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &sink);
  if (settings_.giveUp) {
    // The progress callback runs only with NOPROGRESS off; its data pointer refers to the member,
    // which outlives the transfer.
    curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &askGiveUp);
    curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, &settings_.giveUp);
  }

  const CURLcode code = curl_easy_perform(curl_);
  // The status is read even after a failure, so a 404 comes back as status 404 with ok false.
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &result.status);
  result.bodyBytes = sink.received;
  if (code == CURLE_OK) {
    result.ok = true;
    return result;
  }
  // Causes are checked in order: giving up, then the size cap from the sink or libcurl's length
  // check, then a writer's exception, then libcurl's own text.
  if (code == CURLE_ABORTED_BY_CALLBACK) {
    result.error = "given up";
  } else if (sink.overflow || code == CURLE_FILESIZE_EXCEEDED) {
    result.error = "reply larger than " + std::to_string(limit) + " bytes";
  } else if (!sink.writeError.empty()) {
    result.error = sink.writeError;
  } else {
    result.error = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
  }
  return result;
}

std::string percentEncode(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble, then low nibble: a space (0x20) becomes "%20".
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace platform
