// The engine's data module: the settings its start-up reads (with their
// defaults and limits), the listener port and id base it derives, and the
// status texts of the application states, and the reload of a changed data
// file at the registration cycle. The start-up runs in-process against the
// stand-in library server; the tests run the cycle themselves.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "CatalogueReplace.h"
#include "EngineMachine.h"
#include "QX8_ClickView_DM.h"
#include "StandinServer.h"
#include "Utf16.h"
#include "qcINI.h"
#include "qcLog.h"
#include "qcSystemClock.h"
#include "qcSystemInfo.h"
#include "qcXMLutils.h"
#include "qxComms.h"
#include "qxSvrInfo.h"
#include "qxVars.h"

namespace {

using engine_e2e::EngineMachine;
using namespace std::chrono_literals;
using reload_test::Answer;
using reload_test::CatalogueOf;
using reload_test::ReadAnswer;
using reload_test::ReplaceFile;

// The search resumes one character past each match, so overlapping matches are counted; for
// example, "aa" occurs 3 times in "aaaa".
std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class DataModule : public ::testing::Test {
 protected:
  // The units start in this order and TearDown finishes them in reverse. EnginePort is set to 2
  // because start-up turns that value into xmlPort + 2.
  void SetUp() override {
    qcSystemClockInit();
    qcXMLutilsInit();
    qcSystemInfoInit();
    qcLogInit();
    qxVarsInit();
    qxSvrInfoInit();
    qxCommsInit();
    EnginePort = 2;
  }
  void TearDown() override {
    EnginePort = 2;
    qxCommsFinal();
    qxSvrInfoFinal();
    qxVarsFinal();
    qcLogFinal();
    qcSystemInfoFinal();
    qcXMLutilsFinal();
    qcSystemClockFinal();
  }

  // Starts the module against a stand-in server with these add-in settings.
  std::unique_ptr<TDMcv> StartUp(const std::string& addin) {
    EngineMachine::WriteFile(CommsIniFile, "[QXsvr]\nXMLport=" + std::to_string(machine.xmlPort) +
                                               "\nTestGap=1\nTestRetries=1\n");
    EngineMachine::WriteFile(AddinIniFile, addin);
    standin::Options options;
    options.port = machine.xmlPort;
    // The old server is destroyed first so that its port is free before the new one binds the same
    // port.
    server.reset();
    server = std::make_unique<standin::StandinServer>(options);
    auto module = TDMcv::Create();
    // One TimerTimer call runs the whole start-up here, in this thread, before the module is
    // handed back.
    module->TimerTimer();
    return module;
  }

  // Runs a registration cycle now.
  static void Cycle(TDMcv& module) {
    // Clearing zCheckTick before OnMinute is what makes this call a registration cycle rather than
    // an ordinary minute.
    module.zCheckTick = 0;
    module.OnMinute();
  }

  // The whole log file is read on every call. Checks made right after logging flush AppLog first.
  std::string LogText() const { return EngineMachine::ReadFile(AppLog->FileName()); }

  // Waits until the log holds text at least times times.
  bool WaitForLog(const std::string& text, std::size_t times = 1) const {
    // Reloads are logged from elsewhere than the calling thread, so the log is polled every 10 ms
    // for up to 30 seconds. The times argument lets a test wait for the n-th occurrence.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (Occurrences(LogText(), text) < times) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // Returns nothing when ReadAnswer cannot read the response body.
  std::optional<Answer> SearchTitles(const std::string& word) const {
    return ReadAnswer(machine.Search("F=title&Q=" + word + "&M=0&B=1").body);
  }

  EngineMachine machine;  // sets CORVINA_ROOT before the units start
  std::unique_ptr<standin::StandinServer> server;
};

TEST_F(DataModule, CycleIsAtLeastTwoMinutesAndDefaultsAreWrittenBack) {
  struct Case {
    const char* cycle;  // nullptr: key absent
    int32_t minutes;
  };
  // An absent or non-numeric Cycle gives 15, values below 2 are raised to 2, and 7 is kept as
  // given.
  for (const Case& c : {Case{nullptr, 15}, Case{"0", 2}, Case{"1", 2}, Case{"2", 2},
                        Case{"abc", 15}, Case{"7", 7}}) {
    SCOPED_TRACE(c.cycle ? c.cycle : "absent");
    EnginePort = 2;
    std::string addin = "[QX8_CVFservice]\nDataFile=/nowhere/catalogue.xml\n";
    if (c.cycle) addin += std::string("Cycle=") + c.cycle + "\n";
    auto module = StartUp(addin);
    EXPECT_EQ(c.minutes, module->zCheckMin);
    EXPECT_EQ(2000000, module->zIDbase);
    // Start-up turns the EnginePort value 2 into an offset from the XML port, so it must be reset
    // to 2 before each case.
    EXPECT_EQ(machine.xmlPort + 2, EnginePort);
    EXPECT_EQ("ClickView", module->zDispName);
    EXPECT_EQ("Connecting", module->Status());  // the data file is missing
    const std::string ini = EngineMachine::ReadFile(AddinIniFile);
    EXPECT_NE(std::string::npos, ini.find("Name=ClickView")) << ini;
    if (!c.cycle) {
      // Only an absent Cycle key is written back as 15; the other cases keep the value they were
      // given.
      EXPECT_NE(std::string::npos, ini.find("Cycle=15")) << ini;
    }
  }
}

TEST_F(DataModule, StartsReadyWithTracingOnWhateverTheSetting) {
  // Tracing=0 under [QX] does not switch tracing off; the module still traces.
  auto module = StartUp("[QX]\nTracing=0\n[QX8_CVFservice]\nDataFile=" + machine.WriteCatalogue() +
                        "\nName=My Videos\nCycle=5\n");
  EXPECT_EQ("Ready", module->Status());
  EXPECT_TRUE(AppLog->Tracing());
  EXPECT_EQ("My Videos", module->zDispName);
  EXPECT_EQ(3u, module->RecordCount());
  // zFileDT records the catalogue file's time at load, and it is never zero for a loaded file.
  EXPECT_EQ(module->FileDateTime(machine.path("catalogue.xml")), module->zFileDT);
  EXPECT_NE(0, module->zFileDT);
  EXPECT_EQ(machine.enginePort, module->ListenerPort());
  ASSERT_EQ(1u, server->Registrations().size());
  EXPECT_EQ("2", server->Registrations()[0].type);
  EXPECT_EQ(std::to_string(machine.enginePort), server->Registrations()[0].port);

  // The first minute re-registers at once, then every cycle's minutes.
  for (int minute = 0; minute < 6; ++minute) module->OnMinute();
  auto registrations = server->Registrations();
  ASSERT_EQ(3u, registrations.size());
  EXPECT_EQ("1", registrations[1].type);
  EXPECT_EQ("My Videos", registrations[1].name);
}

// Holds a port so that nobody else can listen on it while it lives.
class PortHolder {
 public:
  // held_ is true only if both bind and listen succeeded. SOCK_CLOEXEC keeps the socket out of
  // child processes, and copying is deleted so the descriptor is closed exactly once.
  explicit PortHolder(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    held_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd_, 1) == 0;
  }
  ~PortHolder() { ::close(fd_); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

// A start-up that stops at the data file or the listener goes on from there
// at each whole minute, logging its cause once, and registers only once the
// listener listens.
TEST_F(DataModule, AStartUpThatStoppedGoesOnEachMinuteFromThatStep) {
  struct Case {
    const char* name;
    const char* cause;
    std::function<std::string(EngineMachine&)> addin;  // the add-in file's text
    std::function<void(EngineMachine&)> mend;          // takes the cause away
  };
  const std::string file = machine.path("catalogue.xml");
  std::unique_ptr<PortHolder> busy;
  // Each add-in lambda creates one start-up failure, and each mend lambda removes it while the
  // module keeps running.
  const Case cases[] = {
      {"not specified", "ERROR  : Data file not specified",
       [](EngineMachine&) { return std::string("[QX8_CVFservice]\nName=Videos\n"); },
       [&](EngineMachine& m) {
         m.WriteCatalogue();
         // DataFile is written into the add-in file while the module runs. The next minute's retry
         // reads it from there.
         INIputString(AddinIniFile, "QX8_CVFservice", "DataFile", file);
       }},
      {"missing", "ERROR  : Data file missing",
       [&](EngineMachine&) { return "[QX8_CVFservice]\nDataFile=" + file + "\n"; },
       [](EngineMachine& m) { m.WriteCatalogue(); }},
      {"does not load", "ERROR  : Data file not loaded : ",
       [&](EngineMachine& m) {
         m.WriteCatalogue("<ClickView><Programme>");
         return "[QX8_CVFservice]\nDataFile=" + file + "\n";
       },
       [&](EngineMachine&) {
         // The new file time is ten minutes later, so the mended file differs from the one that
         // failed.
         ReplaceFile(file, engine_e2e::kCatalogue, std::filesystem::last_write_time(file) + 10min);
       }},
      {"port busy", "ERROR  : Listener not started : ",
       [&](EngineMachine& m) {
         // busy is shared by reference with the mend lambda, which resets it. In the cases before
         // this one it stays empty.
         busy = std::make_unique<PortHolder>(m.enginePort);
         return "[QX8_CVFservice]\nDataFile=" + m.WriteCatalogue() + "\n";
       },
       [&](EngineMachine&) { busy.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The catalogue is removed so each case starts without it, whatever the previous case left
    // behind.
    std::filesystem::remove(file);
    EnginePort = 2;
    // The log file grows across cases, so the cause is counted before the start-up and only the
    // increase is checked.
    const std::size_t before = Occurrences(LogText(), c.cause);
    auto module = StartUp(c.addin(machine));
    if (busy) {
      ASSERT_TRUE(busy->held());
    }
    // While stopped, the module stays Connecting with listener port 0 through each minute's retry.
    for (int minute = 0; minute < 3; ++minute) {
      EXPECT_EQ("Connecting", module->Status());
      EXPECT_EQ(0, module->ListenerPort());
      module->OnMinute();
    }
    AppLog->Flush();
    // The cause is logged once, although the start-up was tried four times.
    EXPECT_EQ(before + 1, Occurrences(LogText(), c.cause)) << LogText();
    EXPECT_TRUE(server->Registrations().empty()) << "registered a port that does not answer";

    c.mend(machine);
    // A single minute after the cause is removed finishes the start-up: Ready, the listener port,
    // three records, and one type 2 registration.
    module->OnMinute();
    EXPECT_EQ("Ready", module->Status());
    EXPECT_EQ(machine.enginePort, module->ListenerPort());
    EXPECT_EQ(3u, module->RecordCount());
    ASSERT_EQ(1u, server->Registrations().size());
    EXPECT_EQ("2", server->Registrations()[0].type);
    EXPECT_NE(std::string::npos, machine.Search("F=title&Q=jazz&M=0&B=1").body.find("Jazz"));
    // From here on the minutes are the registration cycle.
    module->OnMinute();
    ASSERT_EQ(2u, server->Registrations().size());
    EXPECT_EQ("1", server->Registrations()[1].type);
  }
}

TEST_F(DataModule, DataFileWithAUtf16MarkIsReadAsUtf16) {
  std::string catalogue = engine_e2e::kCatalogue;
  // Four characters replace "Jazz", so the record is titled "Café for Seniors" and its non-ASCII
  // letter must survive the UTF-16 read.
  catalogue.replace(catalogue.find("Jazz for"), 4, "Café");
  std::u16string text = u"\uFEFF" + platform::utf8ToUtf16(catalogue);
  // The char16_t units are copied as raw bytes, so the file is in the host's byte order after the
  // byte order mark.
  std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
  auto module = StartUp("[QX8_CVFservice]\nDataFile=" + machine.WriteCatalogue(bytes) + "\n");
  EXPECT_EQ("Ready", module->Status());
  EXPECT_EQ(3u, module->RecordCount());
  AppLog->Flush();
  EXPECT_NE(std::string::npos, EngineMachine::ReadFile(AppLog->FileName()).find("   records : 3"));
  auto hits = machine.Search("F=title&Q=seniors&M=0&B=1");
  EXPECT_NE(std::string::npos, hits.body.find("Café for Seniors")) << hits.body;
}

TEST_F(DataModule, StatusNamesTheApplicationState) {
  TDMcv module;
  const char* const names[] = {"Unknown", "Starting",  "Initialising", "Connecting",
                               "Loading", nullptr,     nullptr,        "Ready",
                               "Working", "Searching", "Aborting",     "Closing"};
  // State numbers 1 to 12 are entered in turn. States 6 and 7 have no expected name, so they are
  // not checked.
  for (uint16_t state = 1; state <= 12; ++state) {
    AppState->Enter(state);
    if (names[state - 1]) {
      EXPECT_EQ(names[state - 1], module.Status()) << state;
    }
  }
  AppState->Enter(8);
  // ResetStatus goes back to Unknown from any state, and ShutDown shows Closing.
  module.ResetStatus();
  EXPECT_EQ("Unknown", module.Status());
  module.ShutDown();
  EXPECT_EQ("Closing", module.Status());
  // A file that does not exist has the file time 0.
  EXPECT_EQ(0, module.FileDateTime(machine.path("missing.xml")));
}

// ---- Reload of a changed data file ----------------------------------------------

TEST_F(DataModule, ReloadsAChangedDataFileAtTheRegistrationCycle) {
  const std::string file = machine.WriteCatalogue();
  auto module = StartUp("[QX8_CVFservice]\nDataFile=" + file + "\nCycle=5\n");
  ASSERT_EQ("Ready", module->Status());
  const TDateTime loadedDT = module->zFileDT;
  const std::optional<Answer> before = SearchTitles("health");
  ASSERT_TRUE(before);
  EXPECT_EQ(2, before->count);

  // The first cycle sees an unchanged file and loads nothing, which is why "Data file reloaded" is
  // logged only once.
  Cycle(*module);  // the file has not changed
  // The later file time marks the file as changed. Only one of the four new titles contains
  // "health".
  ReplaceFile(file, CatalogueOf({"Volcanoes", "Health at Sea", "Deserts", "Glaciers"}),
              std::filesystem::last_write_time(file) + 10min);
  Cycle(*module);
  ASSERT_TRUE(WaitForLog("Data file reloaded")) << LogText();
  EXPECT_EQ(4u, module->RecordCount());
  EXPECT_EQ(module->FileDateTime(file), module->zFileDT);
  EXPECT_NE(loadedDT, module->zFileDT);
  const std::string log = LogText();
  EXPECT_NE(std::string::npos, log.find("   records : 4")) << log;
  EXPECT_NE(std::string::npos, log.find("   file    : " + file)) << log;

  const std::optional<Answer> after = SearchTitles("health");
  ASSERT_TRUE(after);
  EXPECT_EQ(1, after->count);
  // The answer's dt changes with each loaded catalogue, so it tells the two catalogues apart.
  EXPECT_NE(before->dt, after->dt);
  EXPECT_EQ(1, SearchTitles("volcanoes").value().count);
  EXPECT_EQ(0, SearchTitles("jazz").value().count);

  // Every cycle re-registered; an unchanged file is not loaded again.
  Cycle(*module);
  module.reset();
  const auto registrations = server->Registrations();
  // The start-up gave one type 2 registration, and each of the three cycles gave one type 1.
  ASSERT_EQ(4u, registrations.size());
  for (std::size_t i = 1; i < registrations.size(); ++i) EXPECT_EQ("1", registrations[i].type);
  EXPECT_EQ(1u, Occurrences(LogText(), "Data file reloaded"));
}

TEST_F(DataModule, AReplacementThatDoesNotLoadKeepsTheOldCatalogueServing) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // nothing: the file is removed
    const char* error;
  };
  // A file that is malformed, empty or not XML is reported as not reloaded. A removed file is
  // reported as missing.
  for (const Case& c :
       {Case{"malformed", "<ClickView><Programme>", "ERROR  : Data file not reloaded : "},
        Case{"empty", "", "ERROR  : Data file not reloaded : "},
        Case{"not XML", "ID,Title\n1,Volcanoes\n", "ERROR  : Data file not reloaded : "},
        Case{"missing", std::nullopt, "ERROR  : Data file missing"}}) {
    SCOPED_TRACE(c.name);
    const std::string file = machine.WriteCatalogue();
    // Each case runs a new start-up, which turns EnginePort from 2 into xmlPort + 2 again.
    EnginePort = 2;
    auto module = StartUp("[QX8_CVFservice]\nDataFile=" + file + "\n");
    ASSERT_EQ("Ready", module->Status());
    const TDateTime loadedDT = module->zFileDT;
    const std::optional<Answer> before = SearchTitles("health");
    const std::size_t errorsBefore = Occurrences(LogText(), c.error);

    if (c.text)
      ReplaceFile(file, *c.text, std::filesystem::last_write_time(file) + 10min);
    else
      std::filesystem::remove(file);
    Cycle(*module);
    ASSERT_TRUE(WaitForLog(c.error, errorsBefore + 1)) << LogText();
    EXPECT_EQ(3u, module->RecordCount());
    EXPECT_EQ(loadedDT, module->zFileDT);
    // The failed load leaves the old catalogue serving: the same records, the same file time and
    // the same answer, including its dt.
    EXPECT_EQ(before, SearchTitles("health"));

    // The same file is not tried, nor reported, again.
    Cycle(*module);
    module.reset();
    const std::string log = LogText();
    EXPECT_EQ(errorsBefore + 1, Occurrences(log, c.error)) << log;
    EXPECT_NE(std::string::npos, log.find("the catalogue loaded before stays in use"));
  }
}

TEST_F(DataModule, AFileCaughtWhileBeingWrittenIsTriedAgainOnceItChanges) {
  const std::string file = machine.WriteCatalogue();
  auto module = StartUp("[QX8_CVFservice]\nDataFile=" + file + "\n");
  ASSERT_EQ("Ready", module->Status());

  // The exporter's first half, then the whole, with the same file time: the
  // size tells them apart.
  const std::string whole = CatalogueOf({"Volcanoes", "Glaciers"});
  // Both halves of the file share one file time, so only the size shows that the file changed
  // between the two cycles.
  const auto written = std::filesystem::last_write_time(file) + 10min;
  ReplaceFile(file, whole.substr(0, whole.size() / 2), written);
  const TDateTime halfDT = module->FileDateTime(file);
  Cycle(*module);
  ASSERT_TRUE(WaitForLog("ERROR  : Data file not reloaded : ")) << LogText();
  ReplaceFile(file, whole, written);
  ASSERT_EQ(halfDT, module->FileDateTime(file));
  Cycle(*module);
  ASSERT_TRUE(WaitForLog("Data file reloaded")) << LogText();
  EXPECT_EQ(2u, module->RecordCount());
  // The successful load keeps the file time it was given, which equals the half file's time.
  EXPECT_EQ(halfDT, module->zFileDT);

  // A file that comes back after going missing is loaded again.
  std::filesystem::remove(file);
  Cycle(*module);
  ASSERT_TRUE(WaitForLog("ERROR  : Data file missing")) << LogText();
  // The returning file has a new time twenty minutes later, and it counts as the second successful
  // reload.
  ReplaceFile(file, CatalogueOf({"Volcanoes"}), written + 20min);
  Cycle(*module);
  ASSERT_TRUE(WaitForLog("Data file reloaded", 2)) << LogText();
  EXPECT_EQ(1u, module->RecordCount());
}

// Searches running while the catalogue is replaced again and again each see
// one catalogue whole, with the file time that came with it, and none fails.
// The module is then closed while a load is under way.
TEST_F(DataModule, SearchesDuringReloadsSeeOneWholeCatalogue) {
  std::vector<std::string> titles;
  for (int i = 0; i < 3000; ++i)
    titles.push_back((i % 600 == 0 ? "Health " : "Programme ") + std::to_string(i));
  const std::string small = engine_e2e::kCatalogue, large = CatalogueOf(titles);
  const std::string file = machine.WriteCatalogue();
  auto module = StartUp("[QX8_CVFservice]\nDataFile=" + file + "\n");
  ASSERT_EQ("Ready", module->Status());
  const auto smallTime = std::filesystem::last_write_time(file);
  const auto largeTime = smallTime + 10min;
  const std::optional<Answer> smallAnswer = SearchTitles("health");
  ASSERT_TRUE(smallAnswer);
  ASSERT_EQ(2, smallAnswer->count);

  std::atomic<bool> stop{false};
  std::atomic<int> failures{0}, smallSeen{0}, largeSeen{0};
  std::optional<Answer> largeAnswer;
  std::mutex largeMutex;
  // An answer must either equal the small catalogue's answer, or have count 5 and equal the first
  // large answer seen, dt included. Anything else, including no answer, counts as a failure. The
  // mutex guards largeAnswer between the two searchers.
  auto searcher = [&] {
    while (!stop) {
      const std::optional<Answer> a = SearchTitles("health");
      if (a && *a == *smallAnswer) {
        ++smallSeen;
        continue;
      }
      std::lock_guard<std::mutex> lock(largeMutex);
      if (a && a->count == 5 && (!largeAnswer || *largeAnswer == *a)) {
        largeAnswer = a;
        ++largeSeen;
      } else {
        ++failures;
      }
    }
  };
  std::thread first(searcher), second(searcher);
  for (std::size_t k = 1; k <= 6; ++k) {
    // Odd rounds load the large catalogue and even rounds the small one. The two fixed file times
    // alternate, so every swap changes the time.
    std::atomic<int>& seen = k % 2 ? largeSeen : smallSeen;
    const int seenBefore = seen;
    ReplaceFile(file, k % 2 ? large : small, k % 2 ? largeTime : smallTime);
    Cycle(*module);
    // The k-th round waits for the k-th reload message, since each round adds exactly one.
    if (!WaitForLog("Data file reloaded", k)) {
      ADD_FAILURE() << LogText();
      break;
    }
    EXPECT_EQ(k % 2 ? 3000u : 3u, module->RecordCount());
    // The searches meet the new catalogue before the next swap.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The wait ends once a searcher has seen the newly loaded catalogue, once any failure has been
    // recorded, or after 30 seconds.
    while (seen == seenBefore && failures == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
  }
  stop = true;
  first.join();
  second.join();
  EXPECT_EQ(0, failures);
  EXPECT_LT(0, smallSeen);
  EXPECT_LT(0, largeSeen);

  // The sixth round left the small catalogue, so writing the large one makes this cycle start a
  // real load.
  ReplaceFile(file, large, largeTime);
  Cycle(*module);
  module.reset();  // waits for the load under way
}

}  // namespace
