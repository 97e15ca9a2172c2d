// The service side of the service manager: the dispatcher that runs inside a
// service process, its control handler registration and status reports.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "OSError.h"
#include "ServiceManager.h"
#include "ServiceStore.h"
#include "SystemdServices.h"

namespace platform {

namespace store = servicestore;

namespace {

constexpr char kDispatcherCall[] = "StartServiceCtrlDispatcher";
// How long an accepted connection has to deliver its control word before it is dropped, so a
// silent client cannot hold the one serving thread.
constexpr int kReplyTimeoutMs = 2000;

// The one service this process runs, while its dispatcher runs.
struct Dispatched {
  std::string name;
  std::string folder;
  // Zero until registerServiceCtrlHandler hands one out; the status calls reject any other value.
  ServiceStatusHandle handle = 0;
  ServiceHandlerFunction handler;
  // The last status published; deliverControl replies with it, and publish skips a report
  // identical to it.
  ServiceStatus last;
  // False until the first publish, so the first status is written even when it equals last.
  bool reported = false;
};

std::mutex gMutex;                  // guards gDispatched and what it points to
Dispatched* gDispatched = nullptr;  // owned by startServiceCtrlDispatcher's frame
// Handles start at 1 so that 0 can mean none; each dispatcher run draws a fresh one on its first
// registration.
std::atomic<ServiceStatusHandle> gNextHandle{1};

// The service name this process was started as; throws 1063 unless the
// service manager started this very process for it, which left it holding
// the service's process lock (under systemd: unless it runs in the service's
// unit).
std::string startedServiceName() {
  // The name comes from the environment the starter set, and must pass validName before folderName
  // is built from it.
  const char* name = std::getenv(kServiceNameEnv);
  if (!name || !store::validName(name))
    throw OSError(kDispatcherCall, kErrorFailedServiceControllerConnect);
  // The variable alone proves nothing: the process must also hold the service's process lock,
  // which the forked child takes before exec, or run inside the unit under systemd.
  if (systemd::inUse() ? !systemd::startedAsUnit(name)
                       : !store::holdsProcessLock(store::folderName(name)))
    throw OSError(kDispatcherCall, kErrorFailedServiceControllerConnect);
  return name;
}

UniqueFd listenForControls(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path also needs the terminating NUL, hence >=: on Linux its 108 bytes take at most 107
  // characters.
  if (path.size() >= sizeof address.sun_path) throw OSError(kDispatcherCall, kErrorFilenameTooLong);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Any file left at path by an earlier run is unlinked before bind, which would otherwise fail
  // with EADDRINUSE.
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw OSError::fromErrno(kDispatcherCall, errno);
  ::unlink(path.c_str());
  mode_t oldMask = ::umask(077);  // only the service's account and root connect
  int bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::umask(oldMask);
  if (bound != 0 || ::listen(fd.get(), 8) != 0) throw OSError::fromErrno(kDispatcherCall, errno);
  return fd;
}

// Runs the handler for a control and returns the status to reply with.
std::int32_t deliverControl(std::uint32_t control, ServiceStatus& status) {
  ServiceHandlerFunction handler;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    // The handler is copied out under the lock and called without it, so a handler that calls
    // setServiceStatus, which takes gMutex, does not deadlock.
    handler = gDispatched->handler;
  }
  std::int32_t result = 0;
  if (!handler) {
    result = kErrorServiceCannotAcceptCtrl;
  } else {
    try {
      handler(control);
    } catch (...) {
      result = kErrorExceptionInService;
    }
  }
  // The status is read after the handler ran, so the sender receives whatever status the handler
  // just published.
  std::lock_guard<std::mutex> lock(gMutex);
  status = gDispatched->last;
  return result;
}

void serveOneControl(int listenFd) {
  UniqueFd client(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
  // A failed accept only skips this wakeup; serveControls polls again.
  if (!client) return;
  pollfd wait{client.get(), POLLIN, 0};
  std::uint32_t control = 0;
  // MSG_WAITALL waits for all four bytes; a timeout, a short read or a closed peer drops the
  // connection without a reply.
  if (::poll(&wait, 1, kReplyTimeoutMs) != 1 ||
      ::recv(client.get(), &control, sizeof control, MSG_WAITALL) != sizeof control)
    return;
  struct {
    std::int32_t result;
    ServiceStatus status;
  } reply{};
  reply.result = deliverControl(control, reply.status);
  (void)!::send(client.get(), &reply, sizeof reply, MSG_NOSIGNAL);
}

// Publishes a status for the dispatched service; gMutex is held.
bool publish(Dispatched& dispatched, const ServiceStatus& status) {
  ServiceStatus stored = status;
  // The pid is stamped before the comparison, so callers need not fill it in.
  stored.processId = static_cast<std::uint32_t>(::getpid());
  // An unchanged status returns true without touching the store.
  if (dispatched.reported && std::memcmp(&stored, &dispatched.last, sizeof stored) == 0)
    return true;
  if (!store::writeStatus(dispatched.folder, stored)) return false;
  // systemd hears only about the first report and about state changes, not about checkpoint or
  // wait-hint updates.
  if (systemd::inUse() &&
      (!dispatched.reported || stored.currentState != dispatched.last.currentState))
    systemd::notifyState(stored.currentState);
  // last changes only after the store write succeeded, so an identical call after a failed write
  // tries the write again.
  dispatched.last = stored;
  dispatched.reported = true;
  return true;
}

// Makes a service the dispatched one of this process for its lifetime.
class DispatchedRegistration {
 public:
  explicit DispatchedRegistration(Dispatched& dispatched) {
    std::lock_guard<std::mutex> lock(gMutex);
    // One dispatcher per process: a second concurrent call fails here, before it could unlink the
    // first one's socket.
    if (gDispatched) throw OSError(kDispatcherCall, kErrorServiceAlreadyRunning);
    gDispatched = &dispatched;
  }
  ~DispatchedRegistration() {
    std::lock_guard<std::mutex> lock(gMutex);
    // Cleared under the lock, so a late registration or status call finds no service instead of a
    // frame that is gone.
    gDispatched = nullptr;
  }
  DispatchedRegistration(const DispatchedRegistration&) = delete;
  DispatchedRegistration& operator=(const DispatchedRegistration&) = delete;
};

// Delivers controls until the wake pipe is written to.
void serveControls(int listenFd, int wakeFd) {
  for (;;) {
    pollfd waits[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // No timeout; EINTR retries, while any other poll failure ends serving and the caller then
    // waits in join for serviceMain.
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake pipe is checked first, so once serviceMain has returned no further control is
    // served, even one already queued.
    if (waits[1].revents) return;
    if (waits[0].revents) serveOneControl(listenFd);
  }
}

}  // namespace

// The name argument is not used: the service is the one this process was started as.
void startServiceCtrlDispatcher(const std::string& /*name*/,
                                const ServiceMainFunction& serviceMain) {
  Dispatched dispatched;
  dispatched.name = startedServiceName();
  dispatched.folder = store::folderName(dispatched.name);
  // Until the service reports, the status a control gets back is StartPending.
  dispatched.last.currentState = kServiceStartPending;
  DispatchedRegistration registration(dispatched);
  const std::string socketPath = store::controlSocketPath(dispatched.folder);
  UniqueFd listenFd = listenForControls(socketPath);
  int wakeFds[2];
  if (::pipe2(wakeFds, O_CLOEXEC) != 0) throw OSError::fromErrno(kDispatcherCall, errno);
  // Both pipe ends are owned at once, so they close on every exit path.
  UniqueFd wakeRead(wakeFds[0]), wakeWrite(wakeFds[1]);

  std::exception_ptr failure;
  std::thread serviceThread([&] {
    try {
      serviceMain({dispatched.name});
    } catch (...) {
      failure = std::current_exception();
    }
    (void)!::write(wakeWrite.get(), "x", 1);
  });
  // The single byte the service thread writes after serviceMain returns or throws is what ends
  // this loop.
  serveControls(listenFd.get(), wakeRead.get());
  serviceThread.join();

  {
    std::lock_guard<std::mutex> lock(gMutex);
    // A service that returned without reporting Stopped, or that threw, is reported Stopped here
    // with no controls accepted; a throw also sets the exit code to kErrorExceptionInService.
    if (dispatched.last.currentState != kServiceStopped || failure) {
      ServiceStatus stopped = dispatched.last;
      stopped.currentState = kServiceStopped;
      stopped.controlsAccepted = 0;
      stopped.checkPoint = stopped.waitHint = 0;
      if (failure) stopped.win32ExitCode = kErrorExceptionInService;
      publish(dispatched, stopped);
    }
  }
  ::unlink(socketPath.c_str());
  // Rethrown only after the final status is published and the socket removed.
  if (failure) std::rethrow_exception(failure);
}

ServiceStatusHandle registerServiceCtrlHandler(const std::string& name,
                                               ServiceHandlerFunction handler) {
  constexpr char kCall[] = "RegisterServiceCtrlHandler";
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gDispatched) throw OSError(kCall, kErrorFailedServiceControllerConnect);
  // Names are compared through folderName, so any name that maps to this service's folder is
  // accepted.
  if (store::folderName(name) != gDispatched->folder)
    throw OSError(kCall, kErrorServiceDoesNotExist);
  // Registering again replaces the handler but keeps the handle already given out.
  gDispatched->handler = std::move(handler);
  if (!gDispatched->handle) gDispatched->handle = gNextHandle++;
  return gDispatched->handle;
}

bool setServiceStatusText(ServiceStatusHandle handle, const std::string& text) {
  std::lock_guard<std::mutex> lock(gMutex);
  // Handle 0, or a handle from an earlier run, fails through setLastError with kErrorInvalidHandle
  // rather than an exception.
  if (handle == 0 || !gDispatched || gDispatched->handle != handle) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  // Without systemd the text is not stored anywhere and the call succeeds.
  if (systemd::inUse() && !systemd::notifyStatusText(text)) {
    setLastError(codeFromErrno(errno));
    return false;
  }
  return true;
}

bool setServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (handle == 0 || !gDispatched || gDispatched->handle != handle) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  if (!publish(*gDispatched, status)) {
    // The errno left by the failed store write becomes the last error.
    setLastError(codeFromErrno(errno));
    return false;
  }
  return true;
}

}  // namespace platform
