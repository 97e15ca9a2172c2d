// The engine under faults, end to end: build/bin/cvsearch against a stand-in
// library server that answers nothing, garbage or late; killed at awkward
// moments; started twice at once; with its log folder gone; with data files it
// cannot use. Each case checks that the engine says what happened, keeps to
// its retries and time-outs, stays under control and never crashes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EngineMachine.h"

namespace {

using engine_e2e::EngineMachine;
using engine_e2e::RunResult;
using namespace std::chrono_literals;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string Hex(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(pid));
  return text;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The communications settings with the server search's passes and pause.
void WriteComms(const EngineMachine& m, int retries, int gap) {
  EngineMachine::WriteFile(m.commsIni(),
                           "[QXsvr]\nSVRip=127.0.0.1\nXMLport=" + std::to_string(m.xmlPort) +
                               "\nTestGap=" + std::to_string(gap) +
                               "\nTestRetries=" + std::to_string(retries) + "\n");
}

// A search of the standard catalogue answered with its hit.
bool Answers(const EngineMachine& m) {
  const auto hits = m.Search("F=title&Q=health&M=0&B=1");
  return hits.status == 200 && Has(hits.body, "Mental Health");
}

bool Listening(const EngineMachine& m) { return m.Search("Q=x").code == CURLE_OK; }

// Machines that run side by side, freed in the reverse order of their making.
template <typename T>
class Side {
 public:
  ~Side() {
    while (!items_.empty()) items_.pop_back();
  }
  T& add() { return *items_.emplace_back(std::make_unique<T>()); }
  std::vector<std::unique_ptr<T>>& items() { return items_; }

 private:
  std::vector<std::unique_ptr<T>> items_;
};

// ---- The library server misbehaves ------------------------------------------

TEST(EngineFaults, StartUpAgainstAServerThatDoesNotAnswerProperly) {
  struct Case {
    const char* name;
    std::vector<std::string> server;  // the stand-in's options
    int retries;                      // passes of the server search
    bool serves;                      // reaches "Ready" and answers searches
    std::size_t infoRequests;         // what the server saw when the engine gave up
    std::vector<std::string> lines;   // in the engine's output
  };
  const std::vector<std::string> gaveUp = {
      "Checking for server on port", "Could NOT connect to Corvina server",
      "QXv8 Server did NOT respond", "QX8_CVFservice stopped "};
  const Case cases[] = {
      // An empty answer is no answer: the first look, then in each pass the
      // listed address and the local host it redirects to: 1 + 2 x 2.
      {"empty body", {"--mode", "empty"}, 2, false, 5, gaveUp},
      // A request that is taken and never answered ends at the client's
      // overall time-out (30 s); with no passes the engine then gives up.
      {"hang", {"--mode", "hang"}, 0, false, 1, gaveUp},
      // Text that is not XML is no server record: 1 + 2 x 1.
      {"garbage", {"--mode", "garbage"}, 1, false, 3, gaveUp},
      // A slow server is waited for.
      {"slow", {"--delay", "1500"}, 1, true, 0, {"Corvina Communications OK", "  Registered OK"}},
  };

  // All at once, each on a machine of its own: the hanging case takes the
  // client's whole time-out.
  struct Run {
    EngineMachine m;
    std::unique_ptr<TestProcess> engine;
  };
  Side<Run> runs;
  for (const Case& c : cases) {
    Run& r = runs.add();
    r.m.WriteStandardAddin();
    WriteComms(r.m, c.retries, 1);
    r.m.StartServer(c.server);
    r.engine = r.m.StartEngine();
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Run& r = *runs.items()[i];
    SCOPED_TRACE(c.name);
    if (c.serves) {
      ASSERT_TRUE(r.m.WaitForStatus("Ready", 30s)) << r.engine->output();
      EXPECT_TRUE(Answers(r.m));
      EXPECT_EQ(0, r.m.Run({"/STOP"}).exitCode);
      EXPECT_EQ(0, r.engine->wait(10s));
    } else {
      // A failure, so that a service manager's restart-on-failure restarts it.
      ASSERT_EQ(1, r.engine->wait(90s)) << r.engine->output();
      EXPECT_EQ(c.infoRequests, Count(r.m.ServerOutput(), "name=info")) << r.m.ServerOutput();
      EXPECT_FALSE(Listening(r.m));
    }
    const std::string out = r.engine->output();
    for (const std::string& line : c.lines) EXPECT_TRUE(Has(out, line)) << line << "\n" << out;
  }
}

TEST(EngineFaults, ControlsWorkWhileTheStartUpWaitsForAHangingServer) {
  EngineMachine m;
  m.WriteStandardAddin();
  WriteComms(m, 30, 30);  // the defaults: the search may take half an hour
  m.StartServer({"--mode", "hang"});
  auto engine = m.StartEngine();
  ASSERT_TRUE(WaitFor([&] { return Has(m.ServerOutput(), "name=info"); }, 20s));

  // The engine waits in a request, yet its status is current and its
  // controls act.
  EXPECT_TRUE(m.WaitForStatus("Connecting", 10s));
  EXPECT_EQ(0, m.Run({"/RESET"}).exitCode);
  EXPECT_TRUE(m.WaitForStatus("Unknown", 10s));
  EXPECT_EQ(0, m.Run({"/STOP"}).exitCode);
  // Well before the request's own time-out.
  EXPECT_EQ(0, engine->wait(15s)) << engine->output();
  EXPECT_TRUE(Has(engine->output(), "QX8_CVFservice stopped "));
}

// The registration cycle's first whole minute meets a fault set up once the
// engine serves: the server answers garbage, the server hangs, or the log's
// folder is replaced by a file (so that even root cannot write the log).
TEST(EngineFaults, FirstRegistrationCycleMeetsAFault) {
  enum Fault { GarbageServer, HangingServer, LogFolderGone };
  struct Run {
    Fault fault;
    EngineMachine m;
    std::unique_ptr<TestProcess> engine;
  };
  // The faults must be in place before the first whole minute after the
  // engines are ready, which takes them some seconds.
  const auto second = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) % 60;
  if (second > 35) std::this_thread::sleep_for(std::chrono::seconds(61 - second));

  Side<Run> runs;
  for (Fault fault : {GarbageServer, HangingServer, LogFolderGone}) {
    Run& r = runs.add();
    r.fault = fault;
    r.m.WriteStandardAddin();
    r.m.StartServer();
    r.engine = r.m.StartEngine();
  }
  const std::string logFolder =
      std::filesystem::path(runs.items()[LogFolderGone]->m.logFile()).parent_path().string();
  for (auto& r : runs.items()) {
    SCOPED_TRACE(r->fault);
    ASSERT_TRUE(r->m.WaitForStatus("Ready", 30s)) << r->engine->output();
    switch (r->fault) {
      case GarbageServer:
        r->m.StartServer({"--mode", "garbage"});
        break;
      case HangingServer:
        r->m.StartServer({"--mode", "hang"});
        break;
      case LogFolderGone:
        std::filesystem::rename(logFolder, logFolder + ".gone");
        EngineMachine::WriteFile(logFolder, "not a folder");
        break;
    }
    ASSERT_FALSE(Has(r->m.Registrations(), "type=1")) << "the minute came before the fault";
    EXPECT_TRUE(Answers(r->m));
  }

  for (auto& r : runs.items()) {
    SCOPED_TRACE(r->fault);
    ASSERT_TRUE(WaitFor([&] { return Has(r->m.Registrations(), "type=1"); }, 80s))
        << r->engine->output();
    EXPECT_TRUE(r->engine->running());
    EXPECT_TRUE(Answers(r->m));
  }

  Run& garbage = *runs.items()[GarbageServer];
  EXPECT_TRUE(garbage.m.WaitForStatus("Ready", 5s));
  EXPECT_EQ(0, garbage.m.Run({"/STOP"}).exitCode);
  EXPECT_EQ(0, garbage.engine->wait(10s));

  // The engine now waits in the re-registration, yet its controls act.
  Run& hanging = *runs.items()[HangingServer];
  EXPECT_EQ(0, hanging.m.Run({"/RESET"}).exitCode);
  EXPECT_TRUE(hanging.m.WaitForStatus("Unknown", 10s));
  EXPECT_EQ(0, hanging.m.Run({"/STOP"}).exitCode);
  EXPECT_EQ(0, hanging.engine->wait(15s)) << hanging.engine->output();

  // With its folder back, the log catches up with what it kept meanwhile.
  Run& noLog = *runs.items()[LogFolderGone];
  std::filesystem::remove(logFolder);
  std::filesystem::rename(logFolder + ".gone", logFolder);
  EXPECT_EQ(0, noLog.m.Run({"/STOP"}).exitCode);
  EXPECT_EQ(0, noLog.engine->wait(10s));
  const std::string log = EngineMachine::ReadFile(noLog.m.logFile());
  EXPECT_TRUE(Has(log, ">>> OnMinute")) << log;
  EXPECT_TRUE(Has(log, "SEARCH : Q : health")) << log;
}

// ---- The engine is killed, or started twice -----------------------------------

// A catalogue that takes the engine a noticeable time to load.
std::string LargeCatalogue(std::size_t records) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ClickView>\n";
  text.reserve(records * 420);
  for (std::size_t i = 1; i <= records; ++i) {
    const std::string n = std::to_string(i);
    text += "<Programme><ID>" + n + "</ID><Title>Programme " + n +
            "</Title><Description>A programme about the sea, the rivers and the people who "
            "live beside them, number " +
            n +
            ".</Description><Subject>Geography</Subject><Publisher>ClickView</Publisher>"
            "<Date>2015</Date><Duration>00:25:00</Duration><Subtitles>Yes</Subtitles>"
            "<WebStartURL>https://cv.example/" +
            n + "</WebStartURL></Programme>\n";
  }
  return text + "</ClickView>\n";
}

TEST(EngineFaults, KilledAtAnyMomentThenStartsAgain) {
  constexpr std::size_t kRecords = 300000;
  EngineMachine m;
  m.WriteAddin("DataFile=" + m.WriteCatalogue(LargeCatalogue(kRecords)) +
               "\nName=Big Videos\nCycle=15\n");
  m.StartServer();
  const std::string statusFile = m.path("engine.pid");
  const std::vector<std::string> args = {"/F:" + statusFile};
  auto killAndCheck = [&](std::unique_ptr<TestProcess>& engine) {
    engine->signal(SIGKILL);
    EXPECT_EQ(128 + SIGKILL, engine->wait(10s));
    EXPECT_TRUE(std::filesystem::exists(statusFile));  // left behind by the killed engine
    RunResult status = m.Run({"/STATUS", "/Q"});
    EXPECT_EQ(1, status.exitCode);
    EXPECT_TRUE(Has(status.output, "Program not running")) << status.output;
  };

  {
    SCOPED_TRACE("in the start-up wait");
    auto engine = m.StartEngine(args);
    ASSERT_TRUE(engine->waitForOutput("Running from Command Line ...")) << engine->output();
    killAndCheck(engine);
  }
  {
    SCOPED_TRACE("while loading the catalogue");
    auto engine = m.StartEngine(args);
    ASSERT_TRUE(engine->waitForOutput("Loading data", 30s)) << engine->output();
    engine->signal(SIGKILL);
    EXPECT_FALSE(Has(engine->output(), "   records : ")) << "loaded before it was killed";
    killAndCheck(engine);
  }
  {
    SCOPED_TRACE("while serving searches");
    auto engine = m.StartEngine(args);
    ASSERT_TRUE(m.WaitForStatus("Ready", 60s)) << engine->output();
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
      clients.emplace_back([&, t] {
        for (int i = t; !done; i += 4) {
          const std::string n = std::to_string(1 + std::size_t(i) * 7919 % kRecords);
          const auto hits = m.Search("F=title&Q=" + n + "&M=0&B=1");
          if (hits.status == 200 && Has(hits.body, "<title>Programme " + n + "</title>"))
            ++answered;
        }
      });
    }
    EXPECT_TRUE(WaitFor([&] { return answered >= 20; }, 30s));
    killAndCheck(engine);
    done = true;
    for (auto& client : clients) client.join();
  }

  auto engine = m.StartEngine(args);
  ASSERT_TRUE(m.WaitForStatus("Ready", 60s)) << engine->output();
  EXPECT_TRUE(Has(engine->output(), "   records : " + std::to_string(kRecords)));
  EXPECT_TRUE(Has(m.Search("F=title&Q=4242&M=0&B=1").body, "Programme 4242"));
  EXPECT_TRUE(Has(m.Run({"/STATUS", "/Q"}).output, "ProcessId: $" + Hex(engine->pid())));
  EXPECT_EQ(0, m.Run({"/STOP"}).exitCode);
  EXPECT_EQ(0, engine->wait(10s));
  EXPECT_FALSE(std::filesystem::exists(statusFile));
}

TEST(EngineFaults, TwoEnginesStartedAtOnceOneServes) {
  EngineMachine m;
  m.WriteStandardAddin();
  m.StartServer();
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::unique_ptr<TestProcess> engines[2];
    engines[0] = m.StartEngine();
    engines[1] = m.StartEngine();
    int loser = -1;
    ASSERT_TRUE(WaitFor(
        [&] {
          for (int i = 0; i < 2 && loser < 0; ++i)
            if (engines[i]->wait(0ms)) loser = i;
          return loser >= 0;
        },
        20s));
    TestProcess& lost = *engines[loser];
    TestProcess& won = *engines[1 - loser];
    EXPECT_EQ(1, lost.wait(0ms));
    EXPECT_TRUE(Has(lost.output(), "Cannot start, instance already running")) << lost.output();
    EXPECT_TRUE(won.running()) << won.output();
    EXPECT_TRUE(Has(m.Run({"/STATUS", "/Q"}).output, "ProcessId: $" + Hex(won.pid())));
    if (round == kRounds - 1) {
      EXPECT_TRUE(m.WaitForStatus("Ready", 30s)) << won.output();
      EXPECT_TRUE(Answers(m));
    }
    EXPECT_EQ(0, m.Run({"/STOP"}).exitCode);
    EXPECT_EQ(0, won.wait(10s)) << won.output();
  }
}

// ---- The data file cannot be used -----------------------------------------------

TEST(EngineFaults, DataFileThatCannotBeLoaded) {
  enum Kind { Empty, NotXml, Enormous, Folder };
  struct Case {
    const char* name;
    Kind kind;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"empty", Empty, {"ERROR  : Data file not loaded : "}},
      {"not XML", NotXml, {"ERROR  : Data file not loaded : "}},
      // Far more than any catalogue: refused before a byte is read.
      {"enormous", Enormous, {"ERROR  : Data file not loaded : ", "more than the"}},
      {"a folder", Folder, {"ERROR  : Data file missing"}},
  };
  EngineMachine m;
  m.StartServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = m.path(std::string("data-") + std::to_string(c.kind));
    switch (c.kind) {
      case Empty:
        EngineMachine::WriteFile(file, "");
        break;
      case NotXml:
        EngineMachine::WriteFile(file, std::string("PK\x03\x04\0\0 title,id\n\xff\xfe", 17));
        break;
      case Enormous: {
        EngineMachine::WriteFile(file, "<ClickView><Programme><ID>1</ID>");
        std::filesystem::resize_file(file, 5ull << 30);  // sparse: takes no room
        break;
      }
      case Folder:
        std::filesystem::create_directory(file);
        break;
    }
    m.WriteAddin("DataFile=" + file + "\n");
    auto engine = m.StartEngine();
    ASSERT_TRUE(engine->waitForOutput(c.lines.front())) << engine->output();
    for (const std::string& line : c.lines) EXPECT_TRUE(Has(engine->output(), line)) << line;
    EXPECT_TRUE(m.WaitForStatus("Connecting", 5s));
    EXPECT_FALSE(Listening(m));
    EXPECT_FALSE(Has(m.Registrations(), "type=2"));
    EXPECT_EQ(0, m.Run({"/STOP"}).exitCode);
    EXPECT_EQ(0, engine->wait(10s));
  }
}

}  // namespace
