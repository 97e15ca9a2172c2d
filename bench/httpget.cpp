// bench-httpget: times repeated GETs of one URL from one client over one
// kept-alive connection (libcurl, TCP_NODELAY), after a few warm-up requests.
//
//   bench-httpget NAME URL RUNS [SAVE_FILE]
//
// Prints "NAME median min max ms bytes=B count=C", C being the result's
// count attribute when the body has one; SAVE_FILE receives the last body.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// libcurl write callback: appends each chunk to the std::string given as CURLOPT_WRITEDATA.
// Returning size * n reports the whole chunk as taken; any other count would make libcurl abort
// the transfer.
std::size_t Append(char* data, std::size_t size, std::size_t n, void* body) {
  static_cast<std::string*>(body)->append(data, size * n);
  return size * n;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// Runs one request on the prepared handle. It clears the shared body first so that the body holds
// only this response, throws on a transport error or on any status but 200, and returns a copy of
// the body.
std::string Get(CURL* curl, std::string& body) {
  body.clear();
  CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) throw std::runtime_error(curl_easy_strerror(code));
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) throw std::runtime_error("HTTP status " + std::to_string(status));
  return body;
}

// Returns the text of the first ` count="` attribute in the body, or "-" when there is none. The 8
// skips that marker. If the closing quote is absent, find yields npos and substr takes the rest of
// the body.
std::string CountOf(const std::string& body) {
  std::size_t at = body.find(" count=\"");
  if (at == std::string::npos) return "-";
  at += 8;
  return body.substr(at, body.find('"', at) - at);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: bench-httpget NAME URL RUNS [SAVE_FILE]\n";
    return 2;
  }
  try {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    std::string body;
    curl_easy_setopt(curl.get(), CURLOPT_URL, argv[2]);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl.get(), CURLOPT_TCP_NODELAY, 1L);
    // "*" makes every host bypass proxies, so the times cover the direct connection alone.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    const int runs = std::stoi(argv[3]);
    // Three untimed requests open the connection first. Their bodies are overwritten by the timed
    // ones.
    for (int i = 0; i < 3; ++i) Get(curl.get(), body);
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
      auto start = std::chrono::steady_clock::now();
      Get(curl.get(), body);
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
    }
    // CURLINFO_NUM_CONNECTS counts the new connections made by the most recent transfer. Zero
    // means the last timed request reused the kept-alive connection.
    long connects = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_NUM_CONNECTS, &connects);
    if (connects != 0) throw std::runtime_error("the connection was not kept alive");
    // Only the last timed request's body is still in body, so that is what gets saved.
    if (argc > 4) std::ofstream(argv[4], std::ios::binary) << body;
    // The median is the middle element of the sorted times, the upper middle one for an even
    // count.
    std::sort(ms.begin(), ms.end());
    std::cout << argv[1] << " " << ms[ms.size() / 2] << " " << ms.front() << " " << ms.back()
              << " ms bytes=" << body.size() << " count=" << CountOf(body) << "\n";
  } catch (const std::exception& e) {
    std::cerr << "bench-httpget: " << e.what() << "\n";
    return 1;
  }
  curl_global_cleanup();
  return 0;
}
