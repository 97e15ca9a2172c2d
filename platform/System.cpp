/*
 * Answers queries about the running program and the machine through POSIX and Linux calls
 * (readlink of /proc/self/exe, gethostname, uname, sysconf, getifaddrs). Failure comes back as an
 * empty or zero result, never as an error. Account folders are read from the environment, with the
 * password database's home folder as the fallback for HOME, and machine-wide folders go through
 * rootedPath.
 */
#include "System.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "Accounts.h"
#include "MachineRoot.h"

namespace platform {

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string homeFolder() {
  std::string home = environment("HOME");
  if (!home.empty()) return home;
  // With HOME unset or empty, the effective user's entry supplies the home; no entry leaves it
  // empty, which specialFolder passes on as an empty folder.
  auto user = findUser(static_cast<std::uint32_t>(::geteuid()));
  return user ? user->home : std::string();
}

// Reads one decimal number at the front of text, advancing past it.
unsigned takeNumber(std::string_view& text) {
  unsigned n = 0;
  std::size_t i = 0;
  // Stops taking digits once n reaches 100000000, so a long digit run cannot overflow; the unread
  // digits then stop parseKernelRelease at its dot check.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && n < 100000000; ++i)
    n = n * 10 + static_cast<unsigned>(text[i] - '0');
  text.remove_prefix(i);
  return n;
}

}  // namespace

std::string exePath() {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    // readlink adds no terminating zero and silently truncates, so a result that fills the buffer
    // may be cut short; the buffer doubles (256, 512, ...) until the path fits with room to spare.
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

std::string hostName() {
  char name[256] = {};
  // One byte is held back and the array starts zeroed, so the name stays terminated even if
  // gethostname truncates without one.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

KernelVersion parseKernelRelease(std::string_view release) {
  KernelVersion v;
  unsigned* parts[] = {&v.major, &v.minor, &v.build};
  for (unsigned* part : parts) {
    // Example: "6.1.0-18-amd64" fills 6, 1 and 0, and the loop ends after three parts; "5.15"
    // gives 5, 15 and 0; a release starting with a letter leaves all three 0.
    if (release.empty() || release[0] < '0' || release[0] > '9') break;
    *part = takeNumber(release);
    if (release.empty() || release[0] != '.') break;
    release.remove_prefix(1);
  }
  return v;
}

KernelVersion kernelVersion() {
  utsname u{};
  if (::uname(&u) != 0) return {};
  return parseKernelRelease(u.release);
}

std::string processorArchitecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__i386__)
  return "i686";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__arm__)
  return "arm";
#elif defined(__ia64__)
  return "ia64";
#else
  utsname u{};
  return ::uname(&u) == 0 ? u.machine : "";
#endif
}

unsigned processorCount() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

std::vector<std::string> localIPv4Addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
  std::vector<std::string> addresses, loopback;
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    char text[INET_ADDRSTRLEN];
    const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
    ((i->ifa_flags & IFF_LOOPBACK) ? loopback : addresses).push_back(text);
  }
  return addresses.empty() ? loopback : addresses;
}

std::string specialFolder(SpecialFolder which) {
  switch (which) {
    case SpecialFolder::ProgramFiles:
      return rootedPath("/opt/programs");
    case SpecialFolder::CommonAppData:
      return rootedPath("/var/opt/shared");
    case SpecialFolder::AppData: {
      std::string config = environment("XDG_CONFIG_HOME");
      if (!config.empty() && config[0] == '/') return config;  // relative ones are ignored
      std::string home = homeFolder();
      return home.empty() ? home : home + "/.config";
    }
    case SpecialFolder::Documents: {
      std::string home = homeFolder();
      return home.empty() ? home : home + "/Documents";
    }
  }
  return {};
}

}  // namespace platform
