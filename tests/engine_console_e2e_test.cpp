// The engine in the console, end to end: build/bin/cvsearch against the
// stand-in library server under a temporary machine root, driven by its own
// control switches.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "EngineMachine.h"
#include "NamedBlock.h"
#include "StatusBlock.h"

namespace {

using engine_e2e::EngineMachine;
using engine_e2e::RunResult;
using namespace std::chrono_literals;

// Formats the pid in upper-case hexadecimal with no leading zeros, which is how the status output
// shows it after "ProcessId: $"; for example, pid 4660 gives "1234". Sixteen characters hold any
// 32-bit value, which needs at most eight digits and the terminator.
std::string Hex(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(pid));
  return text;
}

// True when the HTTP request to the port's search path completes at the transport level
// (CURLE_OK), whatever the HTTP status. A refused connection therefore counts as not listening.
bool Listening(uint16_t port) {
  return testing_http::httpRequest(testing_http::localUrl(port, "/search?Q=x")).code == CURLE_OK;
}

// One engine runs through the whole sequence, so each step depends on the state the earlier steps
// leave behind: Ready, then paused and continued, then reset to Unknown, and finally stopped.
TEST(EngineConsole, StartsRegistersSearchesAndFollowsItsControls) {
  EngineMachine m;
  m.WriteStandardAddin();
  m.StartServer();
  auto engine = m.StartEngine();
  ASSERT_TRUE(m.WaitForStatus("Ready")) << engine->output();

  const std::string out = engine->output();
  // Each expected banner line only has to appear somewhere in the output; their order is not
  // checked.
  for (const std::string& line :
       {std::string("Running in CONSOLE mode"), std::string("Running from Command Line ..."),
        "   INI      : " + m.addinIni(), "   LOG      : " + m.logFile(),
        std::string("   QX8-SVR  : 127.0.0.1"), "   QX8-Port : " + std::to_string(m.xmlPort),
        std::string("   ClickView"), "      file  : " + m.path("catalogue.xml"),
        "      port  : " + std::to_string(m.enginePort), std::string("Loading data"),
        std::string("   ROOT    : ClickView"), std::string("   records : 3"),
        std::string("  Registered OK")}) {
    EXPECT_NE(std::string::npos, out.find(line)) << line;
  }
  // The executable's path depends on where the build lives, so only its label is checked.
  EXPECT_NE(std::string::npos, out.find("   EXE      : ")) << out;
  EXPECT_EQ(std::string::npos, out.find("TRACE logging is ENABLED"));
  // The registration at start-up is type 2 and carries the engine's listener port and the add-in's
  // display name.
  EXPECT_NE(
      std::string::npos,
      m.Registrations().find("type=2 port=" + std::to_string(m.enginePort) + " name=Test Videos"))
      << m.Registrations();

  // Of the three catalogue records, two have "health" in their titles and the Jazz record does
  // not.
  auto hits = m.Search("F=title&Q=health&M=0&B=1");
  EXPECT_EQ(200, hits.status);
  EXPECT_NE(std::string::npos, hits.body.find("Mental Health")) << hits.body;
  EXPECT_NE(std::string::npos, hits.body.find("Health of Rivers"));
  EXPECT_EQ(std::string::npos, hits.body.find("Jazz"));
  // An empty Q matches every record, so the answer's count equals the catalogue's three records.
  EXPECT_NE(std::string::npos, m.Search("F=title&Q=&M=0&B=1").body.find("count=\"3\""));

  // With /Q, /STATUS prints once and exits 0 without asking for input, so no "Press <Enter>"
  // prompt may appear.
  RunResult status = m.Run({"/STATUS", "/Q"});
  EXPECT_EQ(0, status.exitCode);
  EXPECT_NE(std::string::npos, status.output.find("ProcessId: $" + Hex(engine->pid())));
  EXPECT_NE(std::string::npos, status.output.find("Ready"));
  EXPECT_EQ(std::string::npos, status.output.find("PAUSED"));
  EXPECT_EQ(std::string::npos, status.output.find("Press <Enter>"));

  // A paused engine still answers searches. The Jazz hit shows the listener keeps serving while
  // the status reads PAUSED.
  EXPECT_EQ(0, m.Run({"/PAUSE"}).exitCode);
  EXPECT_TRUE(m.WaitForStatus("PAUSED", 2s));
  EXPECT_NE(std::string::npos, m.Search("F=title&Q=jazz&M=0&B=1").body.find("Jazz"));
  EXPECT_EQ(0, m.Run({"/CONTINUE"}).exitCode);
  // There is no status text to wait for when leaving the paused state, so a fixed delay gives the
  // engine time before STATUS must no longer show PAUSED.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(std::string::npos, m.Run({"/STATUS", "/Q"}).output.find("PAUSED"));

  // /RESET puts the status text back to "Unknown" while the engine keeps running.
  EXPECT_EQ(0, m.Run({"/RESET"}).exitCode);
  EXPECT_TRUE(m.WaitForStatus("Unknown", 1s));

  // With no switches, a second engine start is attempted. It finds the running instance, exits 1,
  // and still prompts before quitting, which ends because the input has ended.
  RunResult second = m.Run({});
  EXPECT_EQ(1, second.exitCode);
  EXPECT_NE(std::string::npos, second.output.find("Cannot start, instance already running"));
  EXPECT_NE(std::string::npos, second.output.find("Press <Enter> to quit"));

  // The clock starts before /STOP is sent, so the check covers the whole stop, scaled for slow
  // machines.
  const auto stopAsked = std::chrono::steady_clock::now();
  EXPECT_EQ(0, m.Run({"/STOP"}).exitCode);
  EXPECT_EQ(0, engine->wait(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - stopAsked, test_time::Scaled(2s));
  EXPECT_NE(std::string::npos, engine->output().find("QX8_CVFservice stopped "));

  // Once the engine has stopped, no status is left to read, so STATUS exits 1.
  RunResult after = m.Run({"/STATUS", "/Q"});
  EXPECT_EQ(1, after.exitCode);
  EXPECT_NE(std::string::npos, after.output.find("Program not running"));
}

// The text the status block holds is shown escaped, whatever wrote it: it
// can neither add lines to the log nor drive the terminal.
TEST(EngineConsole, StatusTextIsShownEscaped) {
  EngineMachine m;  // its machine root is this process's too
  // No engine is running here. The test writes the status block itself so that /STATUS shows
  // exactly these bytes.
  auto block = platform::NamedBlock::create(kStatusBlockName, kStatusBlockSize);
  TStatusBlock status;
  status.ProcessId = 0x1234;
  // The text carries a CR LF pair followed by a fake log line, plus an escape sequence that clears
  // the screen. It must come out as backslash escapes.
  status.SetStatusText("Ready\r\n2026-01-01 00:00:00 FORGED\x1B[2J");
  unsigned char bytes[kStatusBlockSize];
  status.WriteTo(bytes);
  ASSERT_TRUE(block.write(0, bytes, sizeof bytes));

  RunResult shown = m.Run({"/STATUS", "/Q"});
  EXPECT_EQ(0, shown.exitCode) << shown.output;
  EXPECT_NE(std::string::npos, shown.output.find("ProcessId: $1234")) << shown.output;
  EXPECT_NE(std::string::npos, shown.output.find("Ready\\r\\n2026-01-01 00:00:00 FORGED\\x1B[2J"))
      << shown.output;
  // No real line break may come before the fake timestamp, and no raw ESC byte may reach the
  // output at all.
  EXPECT_EQ(std::string::npos, shown.output.find("\n2026-01-01 00:00:00 FORGED"));
  EXPECT_EQ(std::string::npos, shown.output.find('\x1B'));
}

TEST(EngineConsole, KillSignalsAndTheStatusFile) {
  EngineMachine m;
  m.WriteStandardAddin();
  m.StartServer();
  const std::string statusFile = m.path("engine.pid");

  auto engine = m.StartEngine({"/F:" + statusFile});
  ASSERT_TRUE(m.WaitForStatus("Ready")) << engine->output();
  EXPECT_TRUE(std::filesystem::exists(statusFile));
  // /KILL ends the engine with SIGKILL, which wait reports as 128 plus the signal number.
  EXPECT_EQ(0, m.Run({"/KILL"}).exitCode);
  EXPECT_EQ(128 + SIGKILL, engine->wait(5s));
  EXPECT_EQ(1, m.Run({"/STATUS", "/Q"}).exitCode);  // no stale guard

  // A restart after a crash cleans up the old file and runs.
  engine = m.StartEngine({"/F:" + statusFile});
  ASSERT_TRUE(m.WaitForStatus("Ready")) << engine->output();
  // A SIGKILL sent straight to the process leaves the status file behind. The next start must
  // still reach Ready with the same /F file.
  engine->signal(SIGKILL);
  engine->wait(5s);
  engine = m.StartEngine({"/F:" + statusFile});
  ASSERT_TRUE(m.WaitForStatus("Ready")) << engine->output();

  // Ctrl+C ends the run as a stop request does.
  engine->signal(SIGINT);
  EXPECT_EQ(0, engine->wait(5s));
  EXPECT_NE(std::string::npos, engine->output().find("QX8_CVFservice stopped "));
  // A clean stop removes the status file that /F named.
  EXPECT_FALSE(std::filesystem::exists(statusFile));
  EXPECT_EQ(1, m.Run({"/STATUS", "/Q"}).exitCode);

  // Without /F, SIGTERM also ends the run with exit 0 and the stop message.
  engine = m.StartEngine();
  ASSERT_TRUE(m.WaitForStatus("Ready")) << engine->output();
  engine->signal(SIGTERM);
  EXPECT_EQ(0, engine->wait(5s));
  EXPECT_NE(std::string::npos, engine->output().find("QX8_CVFservice stopped "));
}

TEST(EngineConsole, UsageAndControlsWithoutAnEngine) {
  EngineMachine m;
  // No engine is started in this test. /? prints usage, exits 0, and neither prompts nor checks
  // for a running instance.
  RunResult usage = m.Run({"/?"});
  EXPECT_EQ(0, usage.exitCode);
  for (const char* line :
       {"Usage: \"cvsearch\" [/STATUS] [/PAUSE]", "   /PAUSE     pause processing",
        "   <user>     service account \"DomainName\\Username\", default: \"LocalSystem\"",
        "   /Q         no user input in STATUS", "Long names containing spaces put as quoted",
        "  cvsearch /INSTALL /O:stdout.txt /F:aTYPE.1.pid"}) {
    EXPECT_NE(std::string::npos, usage.output.find(line)) << line;
  }
  EXPECT_EQ(std::string::npos, usage.output.find("Press <Enter>"));
  EXPECT_EQ(std::string::npos, usage.output.find("Checking if already running"));

  // Lower-case /pause is included and must be taken as a control like the others. With no engine,
  // each control exits 1 and reports both messages.
  for (const char* control : {"/STOP", "/pause", "/KILL", "/RESET", "/SECURITY"}) {
    RunResult run = m.Run({control});
    EXPECT_EQ(1, run.exitCode) << control;
    EXPECT_NE(std::string::npos, run.output.find("Service Command BUT NOT running")) << control;
    EXPECT_NE(std::string::npos, run.output.find("Program not running")) << control;
  }
  // STATUS without Q asks to refresh, and ends when the input has ended.
  RunResult status = m.Run({"/STATUS"}, 5s);
  EXPECT_EQ(1, status.exitCode);
  EXPECT_NE(std::string::npos, status.output.find("Press <Enter> to refresh, <Ctrl+C> to quit..."));
  EXPECT_EQ(std::string::npos, status.output.find("Press <Enter> to quit"));
}

TEST(EngineConsole, SecurityNamesTheBlocksOwnerAndGroup) {
  EngineMachine m;
  m.WriteStandardAddin();
  m.StartServer();
  auto engine = m.StartEngine();
  ASSERT_TRUE(m.WaitForStatus("Ready")) << engine->output();
  // The block's owner and group names are printed inside quotes after these labels; only the
  // labels are checked.
  RunResult security = m.Run({"/SECURITY"});
  EXPECT_EQ(0, security.exitCode) << security.output;
  EXPECT_NE(std::string::npos, security.output.find("Sid: User Owner:\"")) << security.output;
  EXPECT_NE(std::string::npos, security.output.find("Sid: Group Owner:\""));
}

TEST(EngineConsole, ServerAbsentEndsTheEngine) {
  EngineMachine m;
  m.WriteStandardAddin();
  // StartServer is not called, so the engine cannot reach the library server. It must end by
  // itself with exit 1 within 30 seconds.
  auto engine = m.StartEngine();
  EXPECT_EQ(1, engine->wait(30s)) << engine->output();  // a failure, not a stop
  const std::string out = engine->output();
  EXPECT_NE(std::string::npos, out.find("Could NOT connect to Corvina server"));
  EXPECT_NE(std::string::npos, out.find("QXv8 Server did NOT respond"));
  EXPECT_NE(std::string::npos, out.find("QX8_CVFservice stopped "));
  EXPECT_FALSE(Listening(m.enginePort));
}

// A listening socket that keeps a port busy.
class BusyPort {
 public:
  // SO_REUSEADDR lets the bind succeed even if the port was in use moments before. A backlog of 1
  // is enough because nothing connects to it deliberately.
  explicit BusyPort(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 1);
  }
  // Closing the socket frees the port for later cases.
  ~BusyPort() { ::close(fd_); }

 private:
  int fd_;
};

TEST(EngineConsole, StartUpFailuresLeaveTheEngineConnecting) {
  enum Setup { NoAddin, MissingFile, BadCatalogue, PortInUse };
  struct Case {
    Setup setup;
    const char* error;
  };
  // Each case provokes one start-up error. In every case the engine stays up in Connecting and
  // still obeys /STOP with exit 0.
  for (const Case& c : {Case{NoAddin, "ERROR  : Data file not specified"},
                        Case{MissingFile, "ERROR  : Data file missing"},
                        Case{BadCatalogue, "ERROR  : Data file not loaded : "},
                        Case{PortInUse, "ERROR  : Listener not started : "}}) {
    SCOPED_TRACE(c.error);
    EngineMachine m;
    // MissingFile names an absolute path that does not exist, and BadCatalogue writes XML with
    // unclosed elements.
    if (c.setup == MissingFile) m.WriteAddin("DataFile=/nowhere/catalogue.xml\n");
    if (c.setup == BadCatalogue)
      m.WriteAddin("DataFile=" + m.WriteCatalogue("<ClickView><Programme>") + "\n");
    if (c.setup == PortInUse) m.WriteStandardAddin();
    // BusyPort is held only in the PortInUse case. It is declared before the engine, so the engine
    // is destroyed first and the port is released at the end of each iteration.
    std::optional<BusyPort> busy;
    if (c.setup == PortInUse) busy.emplace(m.enginePort);
    m.StartServer();
    auto engine = m.StartEngine();
    ASSERT_TRUE(engine->waitForOutput(c.error)) << engine->output();
    EXPECT_TRUE(m.WaitForStatus("Connecting", 2s));
    // In the PortInUse case the BusyPort itself accepts connections, so Listening would be true.
    // The listener and registration checks are skipped there.
    if (c.setup != PortInUse) {
      EXPECT_FALSE(Listening(m.enginePort));
      EXPECT_EQ(std::string::npos, m.Registrations().find("type=2"));
    }
    // With no add-in file, the engine writes its defaults back: an empty DataFile, Cycle=15 and
    // Name=ClickView.
    if (c.setup == NoAddin) {
      const std::string ini = EngineMachine::ReadFile(m.addinIni());
      for (const char* key : {"DataFile=", "Cycle=15", "Name=ClickView"})
        EXPECT_NE(std::string::npos, ini.find(key)) << ini;
    }
    EXPECT_EQ(0, m.Run({"/STOP"}).exitCode);
    EXPECT_EQ(0, engine->wait(5s));
  }
}

TEST(EngineConsole, ReregistersAtTheFirstWholeMinute) {
  EngineMachine m;
  // Cycle=0 exercises the smallest cycle. The first whole minute re-registers at once, whatever
  // the cycle is.
  m.WriteAddin("DataFile=" + m.WriteCatalogue() + "\nName=Minute Videos\nCycle=0\n");
  m.StartServer();
  auto engine = m.StartEngine();
  ASSERT_TRUE(m.WaitForStatus("Ready")) << engine->output();
  // Up to a minute can pass before the next whole minute. The extra five seconds allow for the
  // registration to arrive.
  const auto deadline = std::chrono::steady_clock::now() + 65s;
  while (m.Registrations().find("type=1") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(200ms);
  EXPECT_NE(
      std::string::npos,
      m.Registrations().find("type=1 port=" + std::to_string(m.enginePort) + " name=Minute Videos"))
      << m.Registrations();
  engine->signal(SIGTERM);
  EXPECT_EQ(0, engine->wait(5s));
}

}  // namespace
