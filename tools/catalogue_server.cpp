// cvsearch-demo: serves a ClickView catalogue through the engine's search
// handler on a local port, without the library server, registration or
// settings files. For trying the search by hand; stops on Ctrl+C.
//
//   cvsearch-demo [--catalogue FILE] [--port N] [--name TEXT] [--threads N] [--log FILE]
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "DateTime.h"
#include "QX8_ClickView_DM.h"
#include "Text.h"
#include "qcLog.h"
#include "qcXMLutils.h"

namespace {

// These are the defaults used when an option is not given.
struct Options {
  std::string catalogue = "samples/clickview-sample.xml";
  uint16_t port = 16003;
  std::string name = "ClickView";
  unsigned threads = 0;
  std::string log;
};

[[noreturn]] void Usage(const std::string& problem) {
  std::cerr << "cvsearch-demo: " << problem << "\n"
            << "usage: cvsearch-demo [--catalogue FILE] [--port N] [--name TEXT] "
               "[--threads N] [--log FILE]\n";
  // Exit code 2 marks a usage error, apart from the 1 that main returns when serving fails.
  std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Every option takes a value, so an option in last place is rejected. The value is consumed by
    // advancing i.
    if (i + 1 >= argc) Usage("missing value after " + arg);
    std::string value = argv[++i];
    if (arg == "--catalogue") {
      o.catalogue = value;
    } else if (arg == "--port" || arg == "--threads") {
      auto n = platform::toInt32(value);
      // The port and the thread count share the range 0 to 65535. Worked: "--threads -1" and
      // "--port 70000" both end in Usage.
      if (!n || *n < 0 || *n > 65535) Usage("not a valid number for " + arg + ": " + value);
      (arg == "--port" ? o.port = static_cast<uint16_t>(*n)
                       : o.threads = static_cast<unsigned>(*n));
    } else if (arg == "--name") {
      o.name = value;
    } else if (arg == "--log") {
      o.log = value;
    } else {
      Usage("unknown option " + arg);
    }
  }
  return o;
}

// The file's modification time as a local date-time; 0 when it has none.
TDateTime FileDateTime(const std::string& fileName) {
  struct stat info {};
  // When stat fails, for example on a missing catalogue, the module gets a file date of 0.
  if (::stat(fileName.c_str(), &info) != 0) return 0;
  return platform::fromUnixTime(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
}

int Serve(const Options& o) {
  // Logging is set up only when --log names a file.
  if (!o.log.empty()) {
    AppLog->SetMaxLines(300);
    AppLog->SetLevel(4);
    AppLog->SetFileName(o.log);
    AppLog->Open();
    AppLog->TraceOn();
  }
  TDMcv module;
  module.zDispName = o.name;
  module.zIDbase = 2 * 1000000;
  module.zFileDT = FileDateTime(o.catalogue);
  module.LoadCatalogueFile(o.catalogue);
  module.HTTPsvrSettings.port = o.port;
  module.HTTPsvrSettings.workerThreads = o.threads;
  // EnginePort is set to the requested port before opening and again from ListenerPort()
  // afterwards, so it ends up holding the port actually in use.
  EnginePort = o.port;
  module.OpenListener();
  EnginePort = module.ListenerPort();

  std::string base = "http://127.0.0.1:" + std::to_string(module.ListenerPort());
  std::cout << "Serving " << module.RecordCount() << " programmes from " << o.catalogue << " on "
            << base << "/search" << (o.log.empty() ? "" : ", log " + AppLog->FileName()) << "\n"
            << "Try:\n"
            << "  curl '" << base << "/search?F=title&Q=war&M=1'\n"
            << "  curl '" << base << "/search?F=searchable&Q=%22world+war%22+trenches&M=0'\n"
            << "  curl '" << base << "/search?F=subject&Q=science&M=3'\n"
            << "Ctrl+C stops." << std::endl;

  // This is the same set that main blocked. sigwait takes the pending signal synchronously, with
  // no handler installed.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  int received = 0;
  sigwait(&stopSignals, &received);
  std::cout << "\nStopping." << std::endl;
  // The listener is closed before Serve returns and the module goes out of scope.
  module.CloseListener();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Options are parsed first, and Usage exits directly from inside parsing.
  Options options = ParseOptions(argc, argv);
  // Ctrl+C and termination are taken by sigwait; the listener's threads,
  // started later, inherit the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // The mask is set before Serve opens the listener, so no thread receives these signals
  // asynchronously.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  qcXMLutilsInit();
  qcLogInit();
  // The code stays 1 when Serve throws.
  int code = 1;
  try {
    code = Serve(options);
  } catch (const std::exception& e) {
    std::cerr << "cvsearch-demo: " << e.what() << std::endl;
  }
  // Shutdown runs in the reverse order of the init calls and happens on both the normal and the
  // exception path.
  qcLogFinal();
  qcXMLutilsFinal();
  return code;
}
