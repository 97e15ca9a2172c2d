#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "HttpServer.h"
#include "HttpTestClient.h"

using platform::HttpRequest;
using platform::HttpResponse;
using platform::HttpServer;
using platform::HttpServerError;
using platform::HttpServerSettings;
using testing_http::httpRequest;
using testing_http::localUrl;

namespace {

// Answers with the request as text: method, path, peer and the parameters.
void echo(const HttpRequest& request, HttpResponse& response) {
  response.contentText = request.method + " " + request.path + " from " + request.peerIP;
  for (const auto& [name, value] : request.params) response.contentText += "|" + name + "=" + value;
}

// A bare client connection to the server on 127.0.0.1, for requests that a
// well-behaved client would not send; from 127.0.0.1 unless another loopback
// address is named.
class RawConnection {
 public:
  explicit RawConnection(uint16_t port, const char* from = "127.0.0.1")
      : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 &&
                 ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0 &&
                 ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }

  // Sends all of text; false when the server no longer takes it.
  bool send(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

  // Reads at least bytes of what the server sends; false when it ends first.
  bool receiveSome(std::size_t bytes) {
    char buffer[4096];
    for (std::size_t got = 0; got < bytes;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Whether the server has closed the connection, waiting up to wait for it;
  // what it sent before is appended to received.
  bool closedWithin(std::chrono::milliseconds wait, std::string* received = nullptr) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, std::max<int>(0, static_cast<int>(left.count()))) <= 0) return false;
      char buffer[4096];
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) return true;  // end of stream or reset
      if (received != nullptr) received->append(buffer, static_cast<size_t>(got));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

}  // namespace

TEST(HttpServer, DecodesPathAndLooksParametersUpWithoutCase) {
  std::mutex mutex;
  HttpRequest seen;
  HttpServer server({}, [&](const HttpRequest& request, HttpResponse&) {
    std::lock_guard lock(mutex);
    seen = request;
  });
  ASSERT_NE(server.port(), 0);

  struct Case {
    const char* target;
    const char* path;
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"/search?F=title&Q=war", "/search", "f", "title"},
      {"/SEARCH?q=war", "/SEARCH", "Q", "war"},
      {"/a%20b/c%2Fd?Q=world+war%20two", "/a b/c/d", "q", "world war two"},
      {"/search?Q=%26amp%3B%C3%A9", "/search", "Q", "&amp;\xC3\xA9"},
      {"/search?Q=first&q=second", "/search", "Q", "first"},
      {"/search?Q=", "/search", "Q", ""},
      {"/search?flag", "/search", "FLAG", ""},
      {"/search", "/search", "M", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto result = httpRequest(localUrl(server.port(), c.target));
    ASSERT_EQ(result.code, CURLE_OK);
    EXPECT_EQ(result.status, 200);
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.path, c.path);
    EXPECT_EQ(seen.param(c.name), c.value);
    EXPECT_EQ(seen.peerIP, "127.0.0.1");
  }
}

TEST(HttpServer, SendsHandlerTextAsXmlAndEmptyBodyWhenUnset) {
  HttpServer server({}, [](const HttpRequest& request, HttpResponse& response) {
    if (request.path == "/text") response.contentText = "<?xml version=\"1.0\"?>\r\n<root />";
  });
  auto set = httpRequest(localUrl(server.port(), "/text"));
  EXPECT_EQ(set.status, 200);
  EXPECT_EQ(set.contentType, "text/xml; charset=utf-8");
  EXPECT_EQ(set.body, "<?xml version=\"1.0\"?>\r\n<root />");

  auto unset = httpRequest(localUrl(server.port(), "/other"));
  EXPECT_EQ(unset.code, CURLE_OK);
  EXPECT_EQ(unset.status, 200);
  EXPECT_EQ(unset.body, "");
}

TEST(HttpServer, OnlyGetAndHeadReachTheHandler) {
  std::atomic<int> calls{0};
  HttpServer server({}, [&](const HttpRequest& request, HttpResponse& response) {
    ++calls;
    echo(request, response);
  });
  struct Case {
    const char* method;
    long status;
    int calls;
  };
  const Case cases[] = {{"GET", 200, 1}, {"HEAD", 200, 1}, {"POST", 405, 0}, {"DELETE", 405, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    calls = 0;
    auto result = httpRequest(localUrl(server.port(), "/search"), c.method);
    EXPECT_EQ(result.code, CURLE_OK);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(calls, c.calls);
  }
}

TEST(HttpServer, HandlerExceptionIsAnsweredAndServingGoesOn) {
  HttpServer server({}, [](const HttpRequest& request, HttpResponse& response) {
    if (request.path == "/throw") throw std::runtime_error("boom");
    if (request.path == "/int") throw 42;
    response.contentText = "fine";
  });
  EXPECT_EQ(httpRequest(localUrl(server.port(), "/throw")).status, 500);
  EXPECT_EQ(httpRequest(localUrl(server.port(), "/int")).status, 500);
  auto after = httpRequest(localUrl(server.port(), "/ok"));
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, "fine");
}

TEST(HttpServer, AnswersOnIPv6LoopbackWhenAvailable) {
  HttpServer server({}, echo);
  int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (probe < 0) GTEST_SKIP() << "no IPv6 on this machine";
  ::close(probe);
  auto result = httpRequest("http://[::1]:" + std::to_string(server.port()) + "/x");
  if (result.code == CURLE_COULDNT_CONNECT) GTEST_SKIP() << "IPv6 loopback not configured";
  ASSERT_EQ(result.code, CURLE_OK);
  EXPECT_EQ(result.body, "GET /x from ::1");
}

TEST(HttpServer, PortInUseRaisesErrorNamingThePort) {
  HttpServer first({}, echo);
  HttpServerSettings settings;
  settings.port = first.port();
  try {
    HttpServer second(settings, echo);
    FAIL() << "a second server started on a port in use";
  } catch (const HttpServerError& e) {
    EXPECT_NE(std::string(e.what()).find(std::to_string(first.port())), std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos) << e.what();
  }
  // The first server is unharmed, and the port is free again once it stops.
  EXPECT_EQ(httpRequest(localUrl(first.port(), "/x")).status, 200);
  first.stop();
  HttpServer again(settings, echo);
  EXPECT_EQ(httpRequest(localUrl(again.port(), "/x")).status, 200);
}

TEST(HttpServer, ListensOnOneAddressWhenAskedSoOthersMayShareThePort) {
  HttpServerSettings settings;
  settings.bindAddress = "127.0.0.2";
  HttpServer second(settings, echo);
  settings.port = second.port();
  settings.bindAddress = "127.0.0.3";
  HttpServer third(settings, echo);
  const std::string port = std::to_string(second.port());
  EXPECT_EQ(httpRequest("http://127.0.0.2:" + port + "/a").body.rfind("GET /a from ", 0), 0u);
  EXPECT_EQ(httpRequest("http://127.0.0.3:" + port + "/b").status, 200);
  EXPECT_EQ(httpRequest("http://127.0.0.1:" + port + "/c").code, CURLE_COULDNT_CONNECT);

  for (const char* bad : {"localhost", "127.0.0.300", "192.0.2.1"}) {
    settings.bindAddress = bad;
    settings.port = 0;
    try {
      HttpServer server(settings, echo);
      FAIL() << "listened on " << bad;
    } catch (const HttpServerError& e) {
      EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
    }
  }
}

TEST(HttpServer, RunsRequestsConcurrentlyInEitherThreadingMode) {
  for (unsigned threads : {0u, 2u}) {
    SCOPED_TRACE(threads);
    // Each request waits until the other one is inside the handler too: with
    // requests run one at a time both would time out and report "alone".
    std::mutex mutex;
    std::condition_variable cv;
    int inside = 0;
    HttpServerSettings settings;
    settings.workerThreads = threads;
    HttpServer server(settings, [&](const HttpRequest&, HttpResponse& response) {
      std::unique_lock lock(mutex);
      ++inside;
      cv.notify_all();
      bool together = cv.wait_for(lock, std::chrono::seconds(10), [&] { return inside >= 2; });
      response.contentText = together ? "together" : "alone";
    });
    auto a =
        std::async(std::launch::async, [&] { return httpRequest(localUrl(server.port(), "/a")); });
    {
      // The second connection is made once the first request holds its thread.
      std::unique_lock lock(mutex);
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return inside >= 1; });
    }
    auto b =
        std::async(std::launch::async, [&] { return httpRequest(localUrl(server.port(), "/b")); });
    EXPECT_EQ(a.get().body, "together");
    EXPECT_EQ(b.get().body, "together");
  }
}

TEST(HttpServer, StopWaitsForARunningRequest) {
  std::promise<void> entered;
  auto server = std::make_unique<HttpServer>(
      HttpServerSettings{}, [&](const HttpRequest&, HttpResponse& response) {
        entered.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        response.contentText = "finished";
      });
  uint16_t port = server->port();
  auto client =
      std::async(std::launch::async, [&] { return httpRequest(localUrl(port, "/slow")); });
  entered.get_future().wait();
  server.reset();
  auto result = client.get();
  EXPECT_EQ(result.code, CURLE_OK);
  EXPECT_EQ(result.body, "finished");
  EXPECT_NE(httpRequest(localUrl(port, "/after")).code, CURLE_OK);  // no longer listening
}

TEST(HttpServer, RefusesAnOverlongUrlOrHeaderWithoutCallingTheHandler) {
  std::atomic<int> calls{0};
  HttpServer server({}, [&](const HttpRequest&, HttpResponse&) { ++calls; });
  auto url = httpRequest(localUrl(server.port(), "/search?Q=" + std::string(100000, 'a')));
  EXPECT_EQ(url.code, CURLE_OK);
  EXPECT_EQ(url.status, 414);

  struct Case {
    const char* name;
    std::string request;
  };
  const Case cases[] = {
      {"header",
       "GET /search HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(100000, 'b') + "\r\n\r\n"},
      {"many headers", "GET /search HTTP/1.1\r\n" +
                           [] {
                             std::string lines;
                             for (int i = 0; i < 5000; ++i)
                               lines += "X-" + std::to_string(i) + ": value\r\n";
                             return lines;
                           }() +
                           "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection raw(server.port());
    ASSERT_TRUE(raw.connected());
    raw.send(c.request);  // the server may stop reading part way
    std::string answer;
    EXPECT_TRUE(raw.closedWithin(std::chrono::seconds(20), &answer));
    // An error status, or closed without one; never an answer from the handler.
    EXPECT_TRUE(answer.empty() || answer.rfind("HTTP/1.1 431 ", 0) == 0) << answer.substr(0, 80);
  }
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(httpRequest(localUrl(server.port(), "/search?Q=a")).status, 200);
  EXPECT_EQ(calls, 1);
}

TEST(HttpServer, ClosesAnIdleConnectionAfterTheTimeout) {
  HttpServerSettings settings;
  settings.connectionTimeoutSeconds = 1;
  HttpServer server(settings, echo);
  RawConnection idle(server.port());
  ASSERT_TRUE(idle.connected());
  EXPECT_TRUE(idle.closedWithin(std::chrono::seconds(10)))
      << "the server should close the idle connection";
}

// A request head must arrive whole in time: sending nothing, trickling a head
// byte by byte, or keeping a connection open after an answer all end with the
// connection closed, while other clients are served meanwhile. The idle
// time-out is long here, so only the head time-out can close them.
TEST(HttpServer, ClosesConnectionsWhoseRequestHeadIsOverdueInEitherThreadingMode) {
  for (unsigned threads : {0u, 2u}) {
    SCOPED_TRACE(threads);
    HttpServerSettings settings;
    settings.workerThreads = threads;
    settings.requestTimeoutSeconds = 1;
    settings.connectionTimeoutSeconds = 120;
    HttpServer server(settings, echo);

    RawConnection silent(server.port());
    RawConnection trickle(server.port());
    RawConnection kept(server.port());
    ASSERT_TRUE(silent.connected() && trickle.connected() && kept.connected());
    ASSERT_TRUE(trickle.send("GET /slow HTTP/1.1\r\nHost: x\r\n"));
    ASSERT_TRUE(kept.send("GET /kept HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(httpRequest(localUrl(server.port(), "/other")).body, "GET /other from 127.0.0.1");

    bool trickleClosed = false;
    for (int i = 0; i < 100 && !trickleClosed; ++i) {  // up to 20 s
      trickle.send("X");
      trickleClosed = trickle.closedWithin(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(trickleClosed) << "a trickled head kept its connection open";
    EXPECT_TRUE(silent.closedWithin(std::chrono::seconds(20)));
    std::string answer;
    EXPECT_TRUE(kept.closedWithin(std::chrono::seconds(20), &answer));
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
  }
}

// One address that opens far more connections than it may gets only its
// share: the rest are closed at once, never left waiting, and another
// address is served meanwhile. A slot given back can be taken again.
TEST(HttpServer, CapsConnectionsPerAddressAndRefusesTheRestAtOnce) {
  for (unsigned threads : {0u, 2u}) {
    SCOPED_TRACE(threads);
    HttpServerSettings settings;
    settings.workerThreads = threads;
    settings.connectionsPerAddress = 40;
    settings.requestTimeoutSeconds = 60;
    HttpServer server(settings, echo);
    std::vector<std::unique_ptr<RawConnection>> attack;
    for (int i = 0; i < 300; ++i) {
      attack.push_back(std::make_unique<RawConnection>(server.port(), "127.0.0.2"));
      ASSERT_TRUE(attack.back()->connected());
    }
    // The refused are closed as soon as the server has accepted them; the
    // others stay open.
    auto dropClosed = [&] {
      std::erase_if(attack,
                    [](const auto& c) { return c->closedWithin(std::chrono::milliseconds(0)); });
    };
    for (int i = 0; i < 200 && attack.size() > 40; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      dropClosed();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    dropClosed();
    auto result = httpRequest(localUrl(server.port(), "/busy"));
    EXPECT_EQ(result.code, CURLE_OK);
    EXPECT_EQ(result.body, "GET /busy from 127.0.0.1");
    ASSERT_EQ(attack.size(), 40u);
    attack.pop_back();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the slot is handed back
    RawConnection again(server.port(), "127.0.0.2");
    ASSERT_TRUE(again.send("GET /again HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    std::string answer;
    EXPECT_TRUE(again.closedWithin(std::chrono::seconds(10), &answer));
    EXPECT_NE(answer.find("GET /again from 127.0.0.2"), std::string::npos) << answer;
  }
}

// With every slot taken, a new connection is closed at once rather than left
// in the queue until a slot frees.
TEST(HttpServer, RefusesAtOnceWhenEverySlotIsTaken) {
  HttpServerSettings settings;
  settings.connectionLimit = 20;
  HttpServer server(settings, echo);
  std::vector<std::unique_ptr<RawConnection>> held;
  for (const char* from : {"127.0.0.2", "127.0.0.3"}) {
    for (int i = 0; i < 10; ++i) {
      held.push_back(std::make_unique<RawConnection>(server.port(), from));
      ASSERT_TRUE(held.back()->connected());
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  auto result = httpRequest(localUrl(server.port(), "/full"));
  EXPECT_NE(result.code, CURLE_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  held.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(httpRequest(localUrl(server.port(), "/free")).status, 200);
}

// A GET that announces a body is answered once its head is complete; the
// body is never waited for, so trickling it keeps nothing open.
// Requests without a body keep their connection open for the next one.
TEST(HttpServer, KeepsTheConnectionForTheNextRequest) {
  HttpServer server(HttpServerSettings{}, echo);
  RawConnection client(server.port());
  ASSERT_TRUE(client.connected());
  std::string answers;
  for (const char* path : {"/one", "/two", "/three"}) {
    ASSERT_TRUE(client.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    const std::string expected = std::string("GET ") + path + " from 127.0.0.1";
    for (int i = 0; i < 50 && answers.find(expected) == std::string::npos; ++i)
      client.closedWithin(std::chrono::milliseconds(100), &answers);
    EXPECT_NE(answers.find(expected), std::string::npos) << answers;
  }
  EXPECT_EQ(answers.find("Connection: close"), std::string::npos) << answers;
  EXPECT_FALSE(client.closedWithin(std::chrono::milliseconds(200), &answers));
}

TEST(HttpServer, AnswersAGetWithoutWaitingForItsBody) {
  HttpServerSettings settings;
  settings.requestTimeoutSeconds = 1;
  settings.connectionTimeoutSeconds = 120;
  HttpServer server(settings, echo);
  RawConnection slow(server.port(), "127.0.0.2");
  ASSERT_TRUE(slow.send("GET /body HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\nx"));
  std::string answer;
  bool closed = false;
  for (int i = 0; i < 50 && !closed; ++i) {  // one byte every 200 ms, up to 10 s
    slow.send("x");
    closed = slow.closedWithin(std::chrono::milliseconds(200), &answer);
  }
  EXPECT_TRUE(closed) << "a trickled body kept its connection open";
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
  EXPECT_NE(answer.find("GET /body from 127.0.0.2"), std::string::npos) << answer;
}

namespace {

// A body of size bytes, byte i being 'a' + i % 26, handed out in the pieces
// asked for; counts the sources alive.
class CountingSource : public platform::HttpBodySource {
 public:
  CountingSource(std::uint64_t size, std::atomic<int>& alive) : size_(size), alive_(alive) {
    ++alive_;
  }
  ~CountingSource() override { --alive_; }
  std::uint64_t size() const override { return size_; }
  std::size_t read(char* buffer, std::size_t capacity) override {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, size_ - at_));
    for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>('a' + (at_ + i) % 26);
    at_ += n;
    return n;
  }

 private:
  std::uint64_t size_;
  std::uint64_t at_ = 0;
  std::atomic<int>& alive_;
};

}  // namespace

// A streamed body arrives whole with its length up front; HEAD gets the
// length and no body; a client that leaves part way ends the source too.
TEST(HttpServer, StreamsABodyFromItsSource) {
  std::atomic<int> alive{0};
  constexpr std::uint64_t kSize = 3 * 1024 * 1024 + 17;
  HttpServer server({}, [&](const HttpRequest&, HttpResponse& response) {
    response.bodySource = std::make_unique<CountingSource>(kSize, alive);
  });
  auto whole = httpRequest(localUrl(server.port(), "/big"));
  ASSERT_EQ(whole.code, CURLE_OK);
  ASSERT_EQ(whole.body.size(), kSize);
  bool same = true;
  for (std::size_t i = 0; i < kSize && same; ++i)
    same = whole.body[i] == static_cast<char>('a' + i % 26);
  EXPECT_TRUE(same);
  EXPECT_EQ(whole.contentType, "text/xml; charset=utf-8");

  RawConnection head(server.port());
  ASSERT_TRUE(head.send("HEAD /big HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  std::string answer;
  EXPECT_TRUE(head.closedWithin(std::chrono::seconds(10), &answer));
  EXPECT_NE(answer.find("Content-Length: " + std::to_string(kSize) + "\r\n"), std::string::npos)
      << answer;
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "");

  {
    RawConnection leaving(server.port());
    ASSERT_TRUE(leaving.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_TRUE(leaving.receiveSome(1000));
  }
  for (int i = 0; i < 100 && alive != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(alive, 0);
}

// A long piece of work learns that its client has gone, or that the server
// is stopping, and can give up.
TEST(HttpServer, TellsTheHandlerWhenItsRequestIsAbandoned) {
  std::promise<bool> sawGone;
  std::atomic<bool> first{true};
  auto server = std::make_unique<HttpServer>(
      HttpServerSettings{}, [&](const HttpRequest& request, HttpResponse&) {
        const bool mine = first.exchange(false);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!request.abandoned() && std::chrono::steady_clock::now() < end)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (mine) sawGone.set_value(request.abandoned());
      });
  {
    RawConnection leaving(server->port());
    ASSERT_TRUE(leaving.send("GET /long HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  auto gone = sawGone.get_future();
  ASSERT_EQ(gone.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(gone.get());

  RawConnection staying(server->port());
  ASSERT_TRUE(staying.send("GET /long HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(HttpRequest().abandoned());
}
