#include "HttpServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <unordered_map>

#include "Text.h"

namespace platform {

std::string HttpRequest::param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (sameText(key, name)) return value;
  }
  return {};
}

namespace {

// The markers kept in the library's per-request slot: the head of a request
// without a body has been read, and the handler has been called and the
// answer is on its way.
char headRead;
char answering;

// Whether the request's head announces a body.
bool announcesBody(MHD_Connection* connection) {
  const char* length =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  return (length != nullptr && std::strcmp(length, "0") != 0) ||
         MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                     MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr;
}

std::string portText(uint16_t port) { return std::to_string(port); }

[[noreturn]] void throwListenError(uint16_t port, int err) {
  if (err == EADDRINUSE) {
    throw HttpServerError("HTTP listener: port " + portText(port) + " is already in use");
  }
  throw HttpServerError("HTTP listener: cannot listen on port " + portText(port) + ": " +
                        std::strerror(err) + " (" + std::to_string(err) + ")");
}

// Closes a socket unless released to the server library.
class SocketHolder {
 public:
  explicit SocketHolder(int fd) : fd_(fd) {}
  ~SocketHolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  SocketHolder(const SocketHolder&) = delete;
  SocketHolder& operator=(const SocketHolder&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Binds a listening socket on every local address: a dual-stack IPv6 socket
// when the machine has IPv6, an IPv4 one otherwise. Throws on a port in use.
int openListenSocketAny(uint16_t port) {
  int on = 1;
  int off = 0;
  SocketHolder v6(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (v6.get() >= 0) {
    ::setsockopt(v6.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    ::setsockopt(v6.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_any;
    addr.sin6_port = htons(port);
    if (::bind(v6.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      if (::listen(v6.get(), SOMAXCONN) != 0) throwListenError(port, errno);
      return v6.release();
    }
    if (errno == EADDRINUSE || errno == EACCES) throwListenError(port, errno);
  }
  SocketHolder v4(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (v4.get() < 0) throwListenError(port, errno);
  ::setsockopt(v4.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  if (::bind(v4.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(v4.get(), SOMAXCONN) != 0) {
    throwListenError(port, errno);
  }
  return v4.release();
}

// Binds a listening socket on one numeric IPv4 or IPv6 address.
int openListenSocketAt(const std::string& address, uint16_t port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof *v6;
  } else {
    throw HttpServerError("HTTP listener: \"" + address + "\" is not a numeric IP address");
  }
  SocketHolder fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) throwListenError(port, errno);
  int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0) {
    const int err = errno;
    if (err == EADDRNOTAVAIL) {
      throw HttpServerError("HTTP listener: " + address + " is not an address of this machine");
    }
    throwListenError(port, err);
  }
  return fd.release();
}

int openListenSocket(const std::string& address, uint16_t port) {
  return address.empty() ? openListenSocketAny(port) : openListenSocketAt(address, port);
}

uint16_t boundPort(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

// An address as text; an IPv4 peer of a dual-stack socket in IPv4 form.
std::string addressText(const sockaddr* addr) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr == nullptr) return {};
  if (addr->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof text);
  } else if (addr->sa_family == AF_INET6) {
    const in6_addr& a6 = reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a6)) {
      ::inet_ntop(AF_INET, &a6.s6_addr[12], text, sizeof text);
    } else {
      ::inet_ntop(AF_INET6, &a6, text, sizeof text);
    }
  }
  return text;
}

// The peer's address as text.
std::string peerAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  return info == nullptr ? std::string() : addressText(info->client_addr);
}

MHD_Result collectParam(void* cls, MHD_ValueKind, const char* key, size_t keySize,
                        const char* value, size_t valueSize) {
  auto* params = static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
  params->emplace_back(std::string(key, keySize),
                       value ? std::string(value, valueSize) : std::string());
  return MHD_YES;
}

void freeBody(void* body) { delete static_cast<std::string*>(body); }

// Queues one complete answer; the body's text is handed to the library,
// which frees it once it has been sent.
MHD_Result queueResponse(MHD_Connection* connection, unsigned status, std::string body,
                         const std::string& contentType, const char* allow = nullptr) {
  auto text = std::make_unique<std::string>(std::move(body));
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      text->size(), text->data(), &freeBody, text.get());
  if (response == nullptr) return MHD_NO;
  text.release();
  if (!contentType.empty()) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType.c_str());
  }
  if (allow != nullptr) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allow);
  MHD_Result result = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return result;
}

// The connection limit, lowered where the process's open-file limit would not
// let that many sockets open: past that limit the server could not even accept
// a connection to refuse it. Some descriptors stay for the program's own files
// and for the connections accepted only to be closed.
unsigned effectiveConnectionLimit(unsigned wanted) {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return wanted;
  constexpr rlim_t kReserved = 64;
  const rlim_t room =
      files.rlim_cur > 2 * kReserved ? files.rlim_cur - kReserved : files.rlim_cur / 2;
  return static_cast<unsigned>(std::max<rlim_t>(1, std::min<rlim_t>(wanted, room)));
}

}  // namespace

// Every open connection, from its opening to its closing: the connections
// from each client address, counted against the caps, and the deadline of a
// request still being read. A watch thread shuts an overdue socket down, so
// that the server library sees the client gone and closes the connection its
// usual way. The library reports a connection closed before it closes the
// socket, and both happen under the mutex here, so a socket number is never
// shut down after it may have been reused.
class HttpServer::Connections {
 public:
  using Clock = std::chrono::steady_clock;

  Connections(const HttpServerSettings& settings, unsigned limit)
      : timeout_(std::chrono::seconds(settings.requestTimeoutSeconds)),
        limit_(limit),
        perAddressLimit_(std::max(1u, settings.connectionsPerAddress)),
        thread_([this] { watch(); }) {}
  ~Connections() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  // Whether one more connection from address fits under both caps.
  bool admits(const std::string& address) {
    std::lock_guard lock(mutex_);
    if (connections_.size() >= limit_) return false;
    auto found = perAddress_.find(address);
    return found == perAddress_.end() || found->second < perAddressLimit_;
  }

  void opened(const MHD_Connection* connection, int socket, std::string address) {
    std::lock_guard lock(mutex_);
    ++perAddress_[address];
    connections_[connection] = {socket, std::move(address), Clock::now() + timeout_, armed()};
  }
  // The handler has the request: nothing more of it is waited for.
  void requestRead(const MHD_Connection* connection) { arm(connection, false); }
  // The answer has ended; a connection kept open waits for its next request.
  void answered(const MHD_Connection* connection) { arm(connection, armed()); }
  void closed(const MHD_Connection* connection) {
    std::lock_guard lock(mutex_);
    auto found = connections_.find(connection);
    if (found == connections_.end()) return;
    auto count = perAddress_.find(found->second.address);
    if (count != perAddress_.end() && --count->second == 0) perAddress_.erase(count);
    connections_.erase(found);
  }

 private:
  struct Entry {
    int socket;
    std::string address;
    Clock::time_point deadline;
    bool armed;
  };

  // Whether a request time-out is set at all.
  bool armed() const { return timeout_.count() > 0; }

  // Starts (for the next request) or ends the wait for a request; a
  // connection already reported closed is left alone.
  void arm(const MHD_Connection* connection, bool on) {
    std::lock_guard lock(mutex_);
    auto found = connections_.find(connection);
    if (found == connections_.end()) return;
    found->second.armed = on;
    found->second.deadline = Clock::now() + timeout_;
  }

  void watch() {
    constexpr auto kTick = std::chrono::milliseconds(250);
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kTick, [this] { return stopping_; })) {
      const auto now = Clock::now();
      for (auto& [connection, entry] : connections_) {
        if (entry.armed && entry.deadline <= now) {
          ::shutdown(entry.socket, SHUT_RDWR);
          entry.armed = false;
        }
      }
    }
  }

  const Clock::duration timeout_;
  const std::size_t limit_;
  const unsigned perAddressLimit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::unordered_map<const MHD_Connection*, Entry> connections_;
  std::unordered_map<std::string, unsigned> perAddress_;
  std::thread thread_;  // last: starts once everything above is ready
};

std::string& HttpResponse::bodyText() {
  if (!bodySource) return contentText;
  contentText.assign(static_cast<std::size_t>(bodySource->size()), '\0');
  std::size_t filled = 0;
  while (filled < contentText.size()) {
    const std::size_t n =
        bodySource->read(contentText.data() + filled,
                         std::min(HttpServer::kBodyBlockBytes, contentText.size() - filled));
    if (n == 0) break;
    filled += n;
  }
  contentText.resize(filled);
  bodySource.reset();
  return contentText;
}

bool HttpRequest::abandoned() const {
  if (stopping_ != nullptr && stopping_->load(std::memory_order_relaxed)) return true;
  if (socket_ < 0) return false;
  pollfd p{socket_, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

namespace {

// Hands a body source's pieces to the server library.
ssize_t readBody(void* cls, uint64_t /*pos*/, char* buffer, size_t capacity) {
  try {
    const std::size_t n = static_cast<HttpBodySource*>(cls)->read(buffer, capacity);
    return n > 0 ? static_cast<ssize_t>(std::min(n, capacity)) : MHD_CONTENT_READER_END_WITH_ERROR;
  } catch (...) {
    return MHD_CONTENT_READER_END_WITH_ERROR;
  }
}

void freeBodySource(void* cls) { delete static_cast<HttpBodySource*>(cls); }

// Queues an answer whose body comes from source as it is sent.
MHD_Result queueStreamed(MHD_Connection* connection, std::unique_ptr<HttpBodySource> source,
                         const std::string& contentType) {
  MHD_Response* response = MHD_create_response_from_callback(
      source->size(), HttpServer::kBodyBlockBytes, &readBody, source.get(), &freeBodySource);
  if (response == nullptr) return MHD_NO;
  source.release();
  if (!contentType.empty()) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType.c_str());
  }
  MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
  MHD_destroy_response(response);
  return result;
}

}  // namespace

struct HttpServerCallbacks {
  static MHD_Result accept(void* cls, const sockaddr* addr, socklen_t) {
    try {
      return static_cast<HttpServer*>(cls)->connections_->admits(addressText(addr)) ? MHD_YES
                                                                                    : MHD_NO;
    } catch (...) {
      return MHD_NO;
    }
  }

  static MHD_Result access(void* cls, MHD_Connection* connection, const char* url,
                           const char* method, const char* /*version*/, const char* /*upload*/,
                           size_t* uploadSize, void** requestState) {
    try {
      return step(*static_cast<HttpServer*>(cls), connection, url, method, uploadSize,
                  requestState);
    } catch (...) {  // out of memory: drop the connection rather than the process
      return MHD_NO;
    }
  }

  // A request that announces a body is answered at the first call, once its
  // head is complete; the body is not waited for, and the library closes the
  // connection after the answer rather than read it. A request without a body
  // is complete with its head: it is answered at the library's next call,
  // which comes at once, so that the connection stays open for the next one.
  static MHD_Result step(HttpServer& server, MHD_Connection* connection, const char* url,
                         const char* method, size_t* uploadSize, void** requestState) {
    if (*requestState == &answering) {
      *uploadSize = 0;  // a body arriving with the answer already queued is dropped
      return MHD_YES;
    }
    if (*requestState != &headRead) {
      server.connections_->requestRead(connection);
      if (!announcesBody(connection)) {
        *requestState = &headRead;
        return MHD_YES;
      }
    }
    *requestState = &answering;
    {
      std::lock_guard lock(server.inFlightMutex_);
      ++server.inFlight_;
    }
    bool isGet = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
    bool isHead = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
    if (!isGet && !isHead) {
      return queueResponse(connection, MHD_HTTP_METHOD_NOT_ALLOWED, {}, {}, "GET, HEAD");
    }
    return answer(server, connection, url, method);
  }

  static MHD_Result answer(HttpServer& server, MHD_Connection* connection, const char* url,
                           const char* method) {
    HttpRequest request;
    HttpResponse response;
    try {
      request.method = method;
      request.path = url ? url : "";
      request.peerIP = peerAddress(connection);
      MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, &collectParam,
                                  &request.params);
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      if (info != nullptr) request.socket_ = info->connect_fd;
      request.stopping_ = &server.stopping_;
      server.handler_(request, response);
    } catch (...) {
      return queueResponse(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, {}, {});
    }
    if (response.bodySource) {
      return queueStreamed(connection, std::move(response.bodySource), response.contentType);
    }
    return queueResponse(connection, MHD_HTTP_OK, std::move(response.contentText),
                         response.contentType);
  }

  static void completed(void* cls, MHD_Connection* connection, void** requestState,
                        MHD_RequestTerminationCode) {
    auto* server = static_cast<HttpServer*>(cls);
    if (*requestState == &answering) {
      std::lock_guard lock(server->inFlightMutex_);
      if (--server->inFlight_ == 0) server->inFlightDone_.notify_all();
    }
    *requestState = nullptr;
    server->connections_->answered(connection);
  }

  static void connectionEvent(void* cls, MHD_Connection* connection, void** /*socketState*/,
                              MHD_ConnectionNotificationCode event) {
    HttpServer::Connections& connections = *static_cast<HttpServer*>(cls)->connections_;
    try {
      if (event == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (info != nullptr) {
          connections.opened(connection, info->connect_fd, peerAddress(connection));
        }
      } else if (event == MHD_CONNECTION_NOTIFY_CLOSED) {
        connections.closed(connection);
      }
    } catch (...) {  // out of memory: the connection goes uncounted
    }
  }
};

HttpServer::HttpServer(const HttpServerSettings& settings, Handler handler)
    : settings_(settings), handler_(std::move(handler)) {
  connections_ =
      std::make_unique<Connections>(settings_, effectiveConnectionLimit(settings_.connectionLimit));
  SocketHolder listener(openListenSocket(settings_.bindAddress, settings_.port));
  port_ = boundPort(listener.get());
  startDaemon(listener.get());
  listener.release();  // the library closes it from now on
}

void HttpServer::startDaemon(int listenSocket) {
  unsigned flags = MHD_USE_AUTO | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ITC;
  if (settings_.workerThreads == 0) flags |= MHD_USE_THREAD_PER_CONNECTION;
  unsigned poolSize = settings_.workerThreads > 1 ? settings_.workerThreads : 0;

  // The caps are kept by the accept check, which closes a connection beyond
  // them at once. The library's own cap sits above them, with room for the
  // checks of a pool's threads racing: at its cap the library would stop
  // accepting, and connections would wait unanswered in the queue.
  const unsigned libraryLimit =
      effectiveConnectionLimit(settings_.connectionLimit) + std::max(8u, settings_.workerThreads);
  MHD_OptionItem options[] = {
      {MHD_OPTION_LISTEN_SOCKET, listenSocket, nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(libraryLimit), nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(settings_.connectionTimeoutSeconds),
       nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(settings_.connectionMemoryLimit),
       nullptr},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&HttpServerCallbacks::completed),
       this},
      {MHD_OPTION_NOTIFY_CONNECTION,
       reinterpret_cast<intptr_t>(&HttpServerCallbacks::connectionEvent), this},
      {poolSize ? MHD_OPTION_THREAD_POOL_SIZE : MHD_OPTION_END, poolSize, nullptr},
      {MHD_OPTION_END, 0, nullptr},
  };
  daemon_ =
      MHD_start_daemon(flags, 0, &HttpServerCallbacks::accept, this, &HttpServerCallbacks::access,
                       this, MHD_OPTION_ARRAY, options, MHD_OPTION_END);
  if (daemon_ == nullptr) {
    throw HttpServerError("HTTP listener: cannot start the server on port " + portText(port_));
  }
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::stop() {
  if (daemon_ == nullptr) return;
  stopping_ = true;
  MHD_socket listener = MHD_quiesce_daemon(daemon_);
  if (listener != MHD_INVALID_SOCKET) ::close(listener);
  {
    std::unique_lock lock(inFlightMutex_);
    inFlightDone_.wait_for(lock, std::chrono::milliseconds(settings_.stopGraceMilliseconds),
                           [this] { return inFlight_ == 0; });
  }
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  connections_.reset();
}

}  // namespace platform
