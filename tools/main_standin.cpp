// corvina-standin: the stand-in library server as a program. It prints
//   listening address=127.0.0.1 port=40123
// once it listens, then a line per registration (and per request with
// --log-requests), and "stopped" when SIGINT or SIGTERM ends it.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "StandinServer.h"
#include "Text.h"
#include "qcSystemInfo.h"
#include "qcVersionInfo.h"
#include "qcXMLutils.h"
#include "qxSvrInfo.h"

namespace {

// The usage text is printed on --help and after every usage error.
const char* const kUsage =
    "usage: corvina-standin [options]\n"
    "  --port N              port to listen on (0, the default: a free port)\n"
    "  --bind ADDR           numeric address to listen on (default 127.0.0.1; any: all)\n"
    "  --hosts LIST          the record's address list (default: the bind address)\n"
    "  --info FILE           answer \"info\" with this record file instead of the defaults\n"
    "  --replies DIR         answer request NAME with DIR/NAME.xml when that file exists\n"
    "  --registrations FILE  append every registration line to FILE\n"
    "  --files DIR           serve filelist, fileinfo and fileget from the files in DIR\n"
    "  --mode MODE           normal, garbage (not XML), empty (empty body) or hang\n"
    "  --delay MS            wait MS milliseconds before every answer\n"
    "  --log-requests        print a line per request\n";

// Parsing throws this, and main turns it into exit code 2 with the usage text.
struct UsageError {
  std::string message;
};

// The match is exact and case-sensitive, so "Normal" is rejected.
std::optional<standin::Behaviour> ParseMode(const std::string& text) {
  if (text == "normal") return standin::Behaviour::Normal;
  if (text == "garbage") return standin::Behaviour::Garbage;
  if (text == "empty") return standin::Behaviour::Empty;
  if (text == "hang") return standin::Behaviour::Hang;
  return std::nullopt;
}

// The bounds are inclusive. Worked: "--port 70000" throws "--port needs a number from 0 to 65535".
int ParseNumber(const std::string& option, const std::string& text, int max) {
  auto value = platform::toInt32(text);
  if (!value || *value < 0 || *value > max) {
    throw UsageError{option + " needs a number from 0 to " + std::to_string(max)};
  }
  return *value;
}

standin::Options ParseOptions(const std::vector<std::string>& args) {
  standin::Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string option = args[i];
    std::string value;
    bool hasValue = false;
    // "--port=8080" splits into the option "--port" and the value "8080". Without "=", the value
    // is taken from the next argument.
    if (auto eq = option.find('='); option.starts_with("--") && eq != std::string::npos) {
      value = option.substr(eq + 1);
      option.resize(eq);
      hasValue = true;
    }
    // next consumes the following argument only when no inline value was given, and throws when
    // the arguments have run out.
    auto next = [&]() -> std::string {
      if (hasValue) return value;
      if (i + 1 >= args.size()) throw UsageError{option + " needs a value"};
      return args[++i];
    };
    if (option == "--port") {
      options.port = static_cast<uint16_t>(ParseNumber(option, next(), 65535));
    } else if (option == "--bind") {
      options.bindAddress = next();
      // "any" becomes empty, which the options read as every local address.
      if (options.bindAddress == "any") options.bindAddress.clear();
    } else if (option == "--hosts") {
      options.hosts = next();
    } else if (option == "--info") {
      options.infoFile = next();
    } else if (option == "--replies") {
      options.repliesFolder = next();
    } else if (option == "--registrations") {
      options.registrationsFile = next();
    } else if (option == "--files") {
      options.filesFolder = next();
    } else if (option == "--mode") {
      auto mode = ParseMode(next());
      if (!mode) throw UsageError{"--mode is one of normal, garbage, empty, hang"};
      options.behaviour = *mode;
    } else if (option == "--delay") {
      // The delay is capped at 3600000 ms, one hour.
      options.delay = std::chrono::milliseconds(ParseNumber(option, next(), 3600000));
    } else if (option == "--log-requests") {
      options.logRequests = true;
    } else {
      throw UsageError{"unknown option " + option};
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0], the program name, is left out.
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Help is checked before parsing, so "--help" wins even next to invalid options.
  for (const auto& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
  }
  standin::Options options;
  try {
    options = ParseOptions(args);
  } catch (const UsageError& e) {
    std::cerr << "corvina-standin: " << e.message << "\n" << kUsage;
    return 2;
  }

  // Block the stop signals before any thread starts, then wait for one.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // The server's listener threads are created later and inherit this mask, so only the sigwait
  // below receives these signals.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  qcXMLutilsInit();
  int exitCode = 0;
  try {
    // The record this server answers with describes this machine and program.
    MachineFactsInit();
    // The local facts are set before the server is constructed, since the constructor builds the
    // default record.
    qxSvrInfoSetLocalFacts({OSVersion, CPUName, TVersionInfo().BuildVersion()});
    // The server lives in this try scope, so leaving it stops the listener before qcXMLutilsFinal.
    standin::StandinServer server(options, &std::cout);
    std::cout << "listening address=" << (options.bindAddress.empty() ? "any" : options.bindAddress)
              << " port=" << server.port() << std::endl;
    int signal = 0;
    // The main thread blocks here until SIGINT or SIGTERM arrives.
    sigwait(&stopSignals, &signal);
  } catch (const std::exception& e) {
    std::cerr << "corvina-standin: " << e.what() << std::endl;
    // A failure here, such as an unreadable record file or an unusable address, gives exit code 1.
    exitCode = 1;
  }
  qcXMLutilsFinal();
  // "stopped" is printed only after a run that ended by signal.
  if (exitCode == 0) std::cout << "stopped" << std::endl;
  return exitCode;
}
