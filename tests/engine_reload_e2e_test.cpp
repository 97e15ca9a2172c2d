// The engine takes up a re-exported catalogue while it runs, end to end:
// build/bin/cvsearch beside the stand-in library server, its data file
// replaced as an exporter replaces it, and the registration at the first whole
// minute after start-up finding the change. Two engines run side by side, one
// given a good file and one a broken file, so that one wait for that minute
// serves both.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "CatalogueReplace.h"
#include "EngineMachine.h"

namespace {

using engine_e2e::EngineMachine;
using reload_test::Answer;
using reload_test::CatalogueOf;
using reload_test::ReadAnswer;
using reload_test::ReplaceFile;
using namespace std::chrono_literals;

constexpr char kQuery[] = "F=title&Q=health&M=0&B=1";

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Waits until the wall clock is in the first 40 seconds of a minute, so that
// a replacement made once the engines are ready comes before their first
// registration cycle.
void WaitForAnEarlySecond() {
  while (std::time(nullptr) % 60 >= 40) std::this_thread::sleep_for(200ms);
}

// Searches one engine again and again and sorts the answers: the old
// catalogue's, the new one's (whole, all alike, with another file time), or
// failed.
class Searcher {
 public:
  Searcher(const EngineMachine& m, Answer old) : m_(m), old_(std::move(old)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Searcher() { Stop(); }

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool WaitForNew(std::chrono::seconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (newSeen_ == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    return newSeen_ > 0;
  }

  std::atomic<int> oldSeen_{0}, newSeen_{0}, failed_{0};

 private:
  void Run() {
    while (!stop_) {
      const testing_http::HttpResult result = m_.Search(kQuery);
      const std::optional<Answer> a = result.status == 200 ? ReadAnswer(result.body) : std::nullopt;
      if (a && *a == old_) {
        ++oldSeen_;
      } else if (a && a->dt != old_.dt && (!new_ || *new_ == *a)) {
        new_ = a;
        ++newSeen_;
      } else {
        ++failed_;
        ADD_FAILURE() << "status " << result.status << ": " << result.body;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  const EngineMachine& m_;
  const Answer old_;
  std::optional<Answer> new_;  // the searching thread's own
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(EngineReload, AReplacedDataFileServesFromTheNextRegistrationAndABrokenOneIsLogged) {
  WaitForAnEarlySecond();
  EngineMachine good, broken;
  for (EngineMachine* m : {&good, &broken}) {
    m->WriteStandardAddin();
    m->StartServer();
  }
  auto goodEngine = good.StartEngine();
  auto brokenEngine = broken.StartEngine();
  ASSERT_TRUE(good.WaitForStatus("Ready")) << goodEngine->output();
  ASSERT_TRUE(broken.WaitForStatus("Ready")) << brokenEngine->output();
  const std::optional<Answer> goodBefore = ReadAnswer(good.Search(kQuery).body);
  const std::optional<Answer> brokenBefore = ReadAnswer(broken.Search(kQuery).body);
  ASSERT_TRUE(goodBefore && brokenBefore);
  EXPECT_EQ(2, goodBefore->count);

  Searcher searcher(good, *goodBefore);
  const auto now = std::filesystem::file_time_type::clock::now();
  ReplaceFile(good.path("catalogue.xml"),
              CatalogueOf({"Volcanoes", "Health at Sea", "Health of Glaciers", "Deserts",
                           "Health Matters"}),
              now);
  ReplaceFile(broken.path("catalogue.xml"), "<ClickView><Programme><Title>Half", now);
  // The cycle registers before it looks at the file: no registration yet
  // means the replacement is there to be seen.
  ASSERT_EQ(std::string::npos, good.Registrations().find("type=1"));
  ASSERT_EQ(std::string::npos, broken.Registrations().find("type=1"));

  ASSERT_TRUE(goodEngine->waitForOutput("Data file reloaded", 90s)) << goodEngine->output();
  ASSERT_TRUE(brokenEngine->waitForOutput("ERROR  : Data file not reloaded : ", 30s))
      << brokenEngine->output();
  EXPECT_TRUE(searcher.WaitForNew(30s));
  searcher.Stop();
  EXPECT_EQ(0, searcher.failed_);
  EXPECT_LT(0, searcher.oldSeen_);

  // The good engine serves the new records with the new file time.
  const std::optional<Answer> goodAfter = ReadAnswer(good.Search(kQuery).body);
  ASSERT_TRUE(goodAfter);
  EXPECT_EQ(3, goodAfter->count);
  EXPECT_NE(goodBefore->dt, goodAfter->dt);
  EXPECT_NE(std::string::npos, good.Search("F=title&Q=volcanoes&M=0&B=1").body.find("Volcanoes"));
  EXPECT_EQ(std::string::npos, good.Search("F=title&Q=jazz&M=0&B=1").body.find("Jazz"));
  EXPECT_NE(std::string::npos, goodEngine->output().find("   records : 5"));
  EXPECT_NE(std::string::npos, good.Registrations().find("type=1"));

  // The broken file left the old catalogue serving, and says why once.
  EXPECT_EQ(brokenBefore, ReadAnswer(broken.Search(kQuery).body));
  const std::string out = brokenEngine->output();
  EXPECT_EQ(1u, Occurrences(out, "ERROR  : Data file not reloaded : ")) << out;
  EXPECT_NE(std::string::npos, out.find("Invalid XML")) << out;
  EXPECT_NE(std::string::npos, out.find("the catalogue loaded before stays in use")) << out;

  for (auto* engine : {goodEngine.get(), brokenEngine.get()}) {
    engine->signal(SIGTERM);
    EXPECT_EQ(0, engine->wait(10s));
  }
}

}  // namespace
