/*
 * Checks HttpClient against an in-process HttpServer and against a listener that never answers:
 * whole bodies, failures, time-outs, a give-up check, caps on held and handed-on bodies,
 * environment proxies and percentEncode. Each result carries ok, status, body and error, with
 * status 0 when no response arrived.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "HttpClient.h"
#include "HttpServer.h"

using platform::HttpClient;
using platform::HttpClientSettings;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::HttpServer;

namespace {

std::string url(uint16_t port, const std::string& rest) {
  return "http://127.0.0.1:" + std::to_string(port) + rest;
}

// A loopback socket that listens but never accepts: the kernel completes the
// connection, so a request goes out and no answer ever comes back.
class SilentListener {
 public:
  // Port 0 in the zeroed address lets the kernel choose a free loopback port; getsockname writes
  // the chosen one back into addr.
  SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

}  // namespace

TEST(HttpClient, ReturnsTheWholeBodyOrAReasonForFailure) {
  HttpServer server({}, [](const HttpRequest& request, HttpResponse& response) {
    if (request.path == "/fail") throw std::runtime_error("boom");
    // The handler answers with the path, the decoded v parameter and 100000 bytes, so the body
    // spans many reads; "a%20b" arrives as "a b".
    response.contentText = request.path + "?" + request.param("v") + std::string(100000, 'x');
  });
  HttpClient client;
  auto ok = client.get(url(server.port(), "/info?v=a%20b"));
  EXPECT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "/info?a b" + std::string(100000, 'x'));
  EXPECT_TRUE(ok.error.empty());

  // A handler that throws comes back as status 500 with an empty body and a non-empty error.
  auto failed = client.get(url(server.port(), "/fail"));  // the handle is reused
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.status, 500);
  EXPECT_TRUE(failed.body.empty());
  EXPECT_FALSE(failed.error.empty());

  const uint16_t closedPort = server.port();
  server.stop();
  auto refused = client.get(url(closedPort, "/info"));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.status, 0);
  EXPECT_FALSE(refused.error.empty());
}

TEST(HttpClient, OverallTimeOutEndsARequestThatIsNeverAnswered) {
  SilentListener silent;
  HttpClientSettings settings;
  settings.totalTimeout = std::chrono::milliseconds(300);
  HttpClient client(settings);
  auto result = client.get(url(silent.port(), "/info"));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.error.find("timed out"), std::string::npos) << result.error;
}

TEST(HttpClient, GivesUpAWaitingRequestWhenItsCheckSaysSo) {
  SilentListener silent;
  HttpClientSettings settings;  // the default time-outs: 30 s in all
  std::atomic<int> asked{0};
  // giveUp answers true on its second call; with the 30 s limits far off, the result comes from
  // the check, and asked staying 2 shows it is not asked again.
  settings.giveUp = [&asked] { return ++asked >= 2; };
  auto result = HttpClient(settings).get(url(silent.port(), "/info"));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "given up");
  EXPECT_EQ(asked, 2);
}

TEST(HttpClient, RefusesABodyOverTheLimit) {
  HttpServer server({}, [](const HttpRequest&, HttpResponse& response) {
    response.contentText = std::string(5000, 'y');
  });
  HttpClientSettings settings;
  // A 5000-byte body against 4096 fails with the body emptied; raised to exactly 5000 it passes,
  // so a body the size of the limit is allowed.
  settings.maxBodyBytes = 4096;
  auto big = HttpClient(settings).get(url(server.port(), "/big"));
  EXPECT_FALSE(big.ok);
  EXPECT_TRUE(big.body.empty());
  EXPECT_NE(big.error.find("larger than 4096"), std::string::npos) << big.error;
  settings.maxBodyBytes = 5000;
  EXPECT_TRUE(HttpClient(settings).get(url(server.port(), "/big")).ok);
}

// A body handed on as it arrives is never held whole; it has its own cap,
// larger than the in-memory one, and a writer that fails ends the request.
TEST(HttpClient, HandsABodyOnUnderItsOwnCap) {
  HttpServer server({}, [](const HttpRequest&, HttpResponse& response) {
    response.contentText = std::string(3 * 1024 * 1024, 'z');
  });
  HttpClientSettings settings;
  // 3 MiB is over the 1 MiB in-memory cap but under the 4 MiB handed-on cap, so the plain get
  // fails and the get with a writer succeeds.
  settings.maxBodyBytes = 1024 * 1024;
  settings.maxDownloadBytes = 4 * 1024 * 1024;
  HttpClient client(settings);
  EXPECT_FALSE(client.get(url(server.port(), "/big")).ok);

  std::size_t received = 0, largestPiece = 0;
  bool allZ = true;
  auto streamed = client.get(url(server.port(), "/big"), [&](std::string_view part) {
    received += part.size();
    largestPiece = std::max(largestPiece, part.size());
    allZ = allZ && part.find_first_not_of('z') == std::string_view::npos;
  });
  EXPECT_TRUE(streamed.ok) << streamed.error;
  EXPECT_EQ(streamed.bodyBytes, 3u * 1024 * 1024);
  EXPECT_EQ(received, 3u * 1024 * 1024);
  // A handed-on body leaves body empty; bodyBytes counts what passed through, in pieces each
  // smaller than the in-memory cap.
  EXPECT_TRUE(streamed.body.empty());
  EXPECT_TRUE(allZ);
  EXPECT_LT(largestPiece, 1024u * 1024);

  // 2 MiB, that is 2097152 bytes, is under the 3 MiB body, so even a writer cannot save this
  // request.
  settings.maxDownloadBytes = 2 * 1024 * 1024;
  auto over = HttpClient(settings).get(url(server.port(), "/big"), [](std::string_view) {});
  EXPECT_FALSE(over.ok);
  EXPECT_NE(over.error.find("larger than 2097152"), std::string::npos) << over.error;

  // An exception from the writer ends the request and its message becomes the error.
  auto failed = client.get(url(server.port(), "/big"),
                           [](std::string_view) { throw std::runtime_error("disk full"); });
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "disk full");
}

TEST(HttpClient, IgnoresProxiesNamedByTheEnvironment) {
  std::atomic<int> proxied{0};
  HttpServer proxy({}, [&](const HttpRequest&, HttpResponse& response) {
    ++proxied;
    response.contentText = "from the proxy";
  });
  HttpServer server(
      {}, [](const HttpRequest&, HttpResponse& response) { response.contentText = "direct"; });
  // Both spellings of the proxy variable point at the counting server and no_proxy exempts
  // nothing; all are removed right after the request.
  const std::string proxyUrl = url(proxy.port(), "");
  ::setenv("http_proxy", proxyUrl.c_str(), 1);
  ::setenv("HTTP_PROXY", proxyUrl.c_str(), 1);
  ::setenv("no_proxy", "", 1);
  auto result = HttpClient().get(url(server.port(), "/x"));
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("no_proxy");
  EXPECT_EQ(result.body, "direct");
  EXPECT_EQ(proxied.load(), 0);
}

TEST(HttpClient, PercentEncodeKeepsOnlyUnreservedCharacters) {
  const struct {
    const char* text;
    const char* encoded;
  } cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"My Videos & more #1|2", "My%20Videos%20%26%20more%20%231%7C2"},
      {"a=b?c/d%e+f", "a%3Db%3Fc%2Fd%25e%2Bf"},
      {"caf\xC3\xA9", "caf%C3%A9"},
  };
  // Letters, digits and -._~ pass unchanged; every other byte becomes % and two upper-case hex
  // digits, so a space gives %20 and the two UTF-8 bytes of é give %C3%A9.
  for (const auto& c : cases) EXPECT_EQ(platform::percentEncode(c.text), c.encoded) << c.text;
}
