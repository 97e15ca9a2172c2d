#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "DateTime.h"
#include "OSError.h"
#include "TempMachineRoot.h"
#include "TestTime.h"
#include "qcConsoleUtils.h"
#include "qcLog.h"
#include "qcSystemInfo.h"

namespace fs = std::filesystem;

namespace {

const std::string kEq(60, '=');
const std::string kDash(60, '-');
const std::regex kStamp(R"(^\d{4} \d\d \d\d \d\d:\d\d:\d\d\.\d{3}  )");
constexpr std::size_t kStampLength = 25;  // "yyyy mm dd hh:nn:ss.zzz " and the blank

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// The texts of a log file: every line must end in CR LF; stamps are checked
// and cut off, rules are kept as they stand. Empty when there is no file.
std::optional<std::vector<std::string>> FileTexts(const std::string& path) {
  const auto content = ReadFile(path);
  if (!content) return std::nullopt;
  std::vector<std::string> texts;
  std::size_t pos = 0;
  while (pos < content->size()) {
    const std::size_t end = content->find("\r\n", pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << "line without CR LF at the end of " << path;
      break;
    }
    std::string line = content->substr(pos, end - pos);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    if (line == kEq || line == kDash) {
      texts.push_back(line);
    } else {
      EXPECT_TRUE(std::regex_search(line, kStamp)) << "unstamped line: " << line;
      texts.push_back(line.substr(std::min(kStampLength, line.size())));
    }
    pos = end + 2;
  }
  return texts;
}

using Texts = std::vector<std::string>;

// A temporary machine root with the application state the log reads.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qcSystemInfoInit();
    AppState->SetAppMode(amWinService);  // no console echo unless a test asks
  }
  void TearDown() override { qcSystemInfoFinal(); }
  // A log writing root/<name>.log at Level 4, open.
  std::unique_ptr<TAppLog> OpenLog(const std::string& name = "app") {
    auto log = std::make_unique<TAppLog>();
    log->SetFileName(root_ + "/" + name + ".txt");
    log->SetLevel(4);
    log->Open();
    return log;
  }

  TempMachineRoot machine_;
  const std::string root_ = machine_.path();
};

TEST_F(LogTest, MessageContents) {
  const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
  struct Case {
    const char* name;
    std::function<void(TAppLog&)> write;
    std::optional<Texts> expected;  // nullopt: no file at all
  } cases[] = {
      {"above Level", [](TAppLog& l) { l.Log(5, "x"); }, std::nullopt},
      {"at Level", [](TAppLog& l) { l.Log(4, "x"); }, Texts{"x"}},
      {"empty level 2", [](TAppLog& l) { l.Log(2, ""); }, Texts{""}},
      {"empty level 1", [](TAppLog& l) { l.Log(1, ""); }, Texts{kDash, "", kDash}},
      {"level 0", [](TAppLog& l) { l.Log(0, "failed"); }, Texts{kEq, "failed", kEq}},
      {"separator", [](TAppLog& l) { l.Log(2, "one\x13two"); }, Texts{"one", "two"}},
      {"separator at end", [](TAppLog& l) { l.Log(2, "one\x13"); }, Texts{"one", ""}},
      {"separators only", [](TAppLog& l) { l.Log(2, "\x13\x13"); }, Texts{"", "", ""}},
      {"quoted name", [](TAppLog& l) { l.Log(2, "\"/data/cv.xml\" not found"); },
       Texts{"/data/cv.xml", " not found"}},
      {"doubled quotes", [](TAppLog& l) { l.Log(2, "\"say \"\"hi\"\"\"\x13next"); },
       Texts{"say \"hi\"", "next"}},
      {"quote inside a piece", [](TAppLog& l) { l.Log(2, "a \"b\"\x13\"c\""); },
       Texts{"a \"b\"", "c"}},
      {"unclosed quote", [](TAppLog& l) { l.Log(2, "\"abc"); }, Texts{"abc"}},
      {"level 12 ignored",
       [](TAppLog& l) {
         l.SetLevel(12);
         l.Log(5, "hidden");
         l.Log(4, "shown");
       },
       Texts{"shown"}},
      {"MaxLines 3 after five",
       [](TAppLog& l) {
         l.SetMaxLines(3);
         for (int i = 1; i <= 5; ++i) l.Log(2, "m" + std::to_string(i));
       },
       Texts{"m3", "m4", "m5"}},
      {"closed",
       [](TAppLog& l) {
         l.Log(2, "a");
         l.Close();
         l.Log(2, "b");
         l.Resume();
         l.Log(2, "c");
       },
       Texts{"a", "c"}},
      {"before Open",
       [&](TAppLog& l) {
         l.SetFileName(root_ + "/app.txt");
         l.Log(2, "x");
       },
       std::nullopt},
      {"trace before Open",
       [&](TAppLog& l) {
         l.SetFileName(root_ + "/app.txt");
         l.TraceOn();
         l.Trace("t");
       },
       Texts{"    t"}},
      {"trace off",
       [](TAppLog& l) {
         l.TraceInto("A");
         l.Trace("t");
         l.TraceOutOf();
       },
       std::nullopt},
      {"debug while closed",
       [](TAppLog& l) {
         l.Close();
         l.SetLevel(0);
         l.Debug("d");
       },
       Texts{kDash, "~ d", kDash}},
      {"rules", [](TAppLog& l) { l.SingleLine(); }, Texts{kDash, kDash, kDash}},
      {"LogBin 20 characters", [&](TAppLog& l) { l.LogBin(2, twenty); },
       Texts{"A  65   B  66   C  67   D  68   E  69   F  70   G  71   H  72   "
             "I  73   J  74   K  75   L  76   M  77   N  78   O  79   P  80   ",
             "Q  81   R  82   S  83   T  84   "}},
      {"LogBin quote, controls, UTF-8, stray byte",
       [](TAppLog& l) { l.LogBin(2, "\"\r\x13\xC3\xA9\xFF"); },
       Texts{"\"  34   .  13   .  19   \xC3\xA9 233   . 255   "}},
      {"LogBin above Level", [](TAppLog& l) { l.LogBin(5, "x"); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = OpenLog();
    c.write(*log);
    log->Flush();
    EXPECT_EQ(FileTexts(root_ + "/app.log"), c.expected);
    fs::remove(root_ + "/app.log");
  }
}

TEST_F(LogTest, FileIsByteExact) {
  auto log = OpenLog();
  log->Log(2, "one");
  log->Log(0, "two");
  log->Log(1, "");
  log->Flush();
  const auto content = ReadFile(root_ + "/app.log");
  ASSERT_TRUE(content);
  const std::string stamp = R"(\d{4} \d\d \d\d \d\d:\d\d:\d\d\.\d{3}  )";
  const std::regex whole("^" + stamp + "one\r\n" + kEq + "\r\n" + stamp + "two\r\n" + kEq + "\r\n" +
                         kDash + "\r\n" + stamp + "\r\n" + kDash + "\r\n$");
  EXPECT_TRUE(std::regex_match(*content, whole)) << *content;
}

TEST_F(LogTest, StampIsLocalTimeOfTheMessage) {
  auto log = OpenLog();
  const std::string before =
      platform::formatDateTime("yyyy mm dd hh:nn:ss.zzz", platform::nowLocal());
  log->Log(2, "now");
  log->Flush();
  const std::string after =
      platform::formatDateTime("yyyy mm dd hh:nn:ss.zzz", platform::nowLocal());
  const std::string line = ReadFile(root_ + "/app.log")->substr(0, 23);
  EXPECT_LE(before, line);
  EXPECT_LE(line, after);
}

// After every message the file holds exactly the kept lines, whether the log
// appended, trimmed, or found its file cut, renamed or deleted by others.
TEST_F(LogTest, FileStaysExactAcrossAppendAndTrim) {
  auto log = OpenLog();
  std::string path = root_ + "/app.log";
  std::deque<std::string> kept;
  std::size_t maxLines = 0;
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    switch (i) {
      case 2:
      case 17:
        fs::resize_file(path, 0);
        break;
      case 3:
        fs::rename(path, path + ".old");
        break;
      case 4:
        fs::remove(path);
        break;
      case 6:
        maxLines = 5;  // every message from here on drops the oldest line
        break;
      case 9:
        log->Clear();
        EXPECT_FALSE(fs::exists(path));
        break;
      case 11:
        log->SetFileName(root_ + "/other/second.txt");
        log->Open();
        path = root_ + "/other/second.log";
        break;
      case 14:
        maxLines = 0;  // appending again after trims
        break;
    }
    log->SetMaxLines(static_cast<std::int32_t>(maxLines));
    const std::string text = "message " + std::to_string(i);
    log->Log(2, text);
    log->Flush();
    kept.push_back(text);
    while (maxLines > 0 && kept.size() > maxLines) kept.pop_front();
    EXPECT_EQ(FileTexts(path), Texts(kept.begin(), kept.end()));
  }
  // A new run replaces whatever an earlier run left.
  TAppLog next;
  next.SetFileName(path);
  next.Open();
  next.Log(2, "fresh");
  next.Flush();
  EXPECT_EQ(FileTexts(path), Texts{"fresh"});
}

TEST_F(LogTest, RuleAfterTheLastPieceIsNotTrimmedUntilTheNextMessage) {
  auto log = OpenLog();
  log->SetMaxLines(2);
  log->Log(2, "a");
  log->Log(0, "b");
  log->Flush();
  EXPECT_EQ(FileTexts(root_ + "/app.log"), (Texts{kEq, "b", kEq}));
  log->Log(2, "c");
  log->Flush();
  EXPECT_EQ(FileTexts(root_ + "/app.log"), (Texts{kEq, "c"}));
}

// A save that fails is raised once: by Flush, or else by the next writing
// call. Its lines stay kept and reach the file with the next save that works.
TEST_F(LogTest, FailedSaveIsRaisedOnceAndTheMessageKept) {
  auto log = std::make_unique<TAppLog>();
  log->SetFileName(root_ + "/logs/app");
  log->Open();
  log->Log(2, "first");
  log->Flush();
  fs::remove_all(root_ + "/logs");
  log->Log(2, "lost?");
  EXPECT_THROW(log->Flush(), platform::OSError);
  EXPECT_THROW(log->Flush(), platform::OSError);  // tried again, failed again
  fs::create_directories(root_ + "/logs");
  EXPECT_NO_THROW(log->Log(2, "second"));  // Flush raised the failure already
  EXPECT_NO_THROW(log->Flush());           // tried again, saved

  // A failure no Flush raised goes to one of the next writing calls.
  fs::remove_all(root_ + "/logs");
  int raised = 0;
  auto count = [&](const std::function<void()>& call) {
    try {
      call();
    } catch (const platform::OSError&) {
      ++raised;
    }
  };
  count([&] { log->Log(2, "third"); });
  // An empty dump is a writing call that queues no line, so it raises the
  // failed save of "third" once the writer has tried it, and causes no save of
  // its own that could fail again.
  const auto deadline =
      std::chrono::steady_clock::now() + test_time::Scaled(std::chrono::seconds(10));
  while (raised == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    count([&] { log->LogBin(2, ""); });
  }
  EXPECT_EQ(raised, 1);
  // The folder is back before the next calls, so the saves they cause succeed:
  // the failure raised once is not raised again.
  fs::create_directories(root_ + "/logs");
  log->TraceOn();
  count([&] { log->TraceInto("Scope"); });
  count([&] { log->Log(2, "fourth"); });
  count([&] { log->LogBin(2, ""); });
  EXPECT_EQ(raised, 1);
  log->TraceOff();
  log->Log(2, "again");
  EXPECT_NO_THROW(log->Flush());
  const Texts saved = FileTexts(root_ + "/logs/app.log").value_or(Texts{});
  for (const char* line : {"first", "lost?", "second", "third", "fourth", "again"})
    EXPECT_NE(std::find(saved.begin(), saved.end(), line), saved.end()) << line;
  // A folder that cannot be made fails at the first save, not at the setter.
  std::ofstream(root_ + "/plain") << "x";
  log->SetFileName(root_ + "/plain/app");
  log->Open();
  log->Log(2, "x");
  EXPECT_THROW(log->Flush(), platform::OSError);
}

// Lines still queued when the log ends are saved, in their order.
TEST_F(LogTest, QueuedLinesAreSavedWhenTheLogEnds) {
  auto log = OpenLog();
  log->SetMaxLines(50);
  Texts expected;
  for (int i = 0; i < 200; ++i) {
    log->Log(2, "line " + std::to_string(i));
    if (i >= 150) expected.push_back("line " + std::to_string(i));
  }
  log.reset();
  EXPECT_EQ(FileTexts(root_ + "/app.log"), expected);
}

TEST_F(LogTest, FileNameRules) {
  const std::string today = platform::formatDateTime("yyyymmdd", platform::nowLocal());
  struct Case {
    std::string given;
    bool unique;
    std::string stored;
  } cases[] = {
      {"new/sub/app.txt", false, "new/sub/app.log"},
      {"app", false, "app.log"},
      {"app.", false, "app.log"},
      {"dir.d/app", false, "dir.d/app.log"},
      {"daily/app", true, "daily/app_" + today + ".log"},
      {"daily/app.txt", true, "daily/app.log"},  // the date became the extension
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    TAppLog log;
    log.SetUnique(c.unique);
    log.Open();
    log.SetFileName(root_ + "/" + c.given);
    EXPECT_EQ(log.FileName(), root_ + "/" + c.stored);
    EXPECT_TRUE(fs::is_directory(fs::path(root_ + "/" + c.stored).parent_path()));
    log.Log(2, "closed by the new name");
    EXPECT_FALSE(fs::exists(log.FileName()));
  }
  EXPECT_EQ(TAppLog().FileName(), root_ + "/Log.Log");
}

TEST_F(LogTest, TraceChannel) {
  auto log = OpenLog();
  std::vector<std::pair<int, std::string>> alerts;
  log->SetAlertEvent([&](int level, const std::string& msg) { alerts.emplace_back(level, msg); });
  log->TraceOn();
  log->TraceOutOf();  // no open scope: nothing, and the nesting stays
  log->TraceInto("CheckComms");
  log->Trace("inside");
  log->TraceInto("Inner");
  log->Trace("deep");
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  log->TraceOutOf();
  log->TraceOutOf();
  log->Trace("outside");
  log->TraceOff();
  log->TraceInto("ignored");
  log->Flush();

  const auto texts = FileTexts(root_ + "/app.log");
  ASSERT_TRUE(texts);
  ASSERT_EQ(texts->size(), 7u);
  const Texts fixed = {">>> CheckComms", "    inside", "  >>> Inner", "      deep"};
  EXPECT_EQ(Texts(texts->begin(), texts->begin() + 4), fixed);
  std::smatch m;
  ASSERT_TRUE(std::regex_match((*texts)[4], m, std::regex(R"(  <<< Inner \{(\d+)\})")));
  EXPECT_GE(std::stoi(m[1]), 60);
  ASSERT_TRUE(std::regex_match((*texts)[5], m, std::regex(R"(<<< CheckComms \{(\d+)\})")));
  EXPECT_GE(std::stoi(m[1]), 60);
  EXPECT_EQ((*texts)[6], "    outside");
  ASSERT_EQ(alerts.size(), 7u);
  EXPECT_EQ(alerts[0], (std::pair<int, std::string>{99, ">>> CheckComms"}));
}

TEST_F(LogTest, AlertHandlerGetsEachPieceWithoutStamp) {
  auto log = OpenLog();
  std::vector<std::pair<int, std::string>> alerts;
  log->SetAlertEvent([&](int level, const std::string& msg) {
    alerts.emplace_back(level, msg);
    if (msg == "echo me") log->Log(3, "from handler");  // the lock is re-entrant
  });
  log->Log(1,
           "a\x13"
           "echo me");
  log->Log(9, "filtered");
  log->Debug("dbg");
  log->Flush();
  const std::vector<std::pair<int, std::string>> expected = {
      {1, "a"}, {1, "echo me"}, {3, "from handler"}, {1, "~ dbg"}};
  EXPECT_EQ(alerts, expected);
  EXPECT_EQ(FileTexts(root_ + "/app.log"),
            (Texts{kDash, "a", "echo me", "from handler", kDash, kDash, "~ dbg", kDash}));
}

TEST_F(LogTest, ConcurrentMessagesNeitherInterleaveNorGetLost) {
  auto log = OpenLog();
  log->TraceOn();
  constexpr int kThreads = 4, kMessages = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int n = 0; n < kMessages; ++n) {
        const std::string id = std::to_string(t) + "/" + std::to_string(n);
        if (n % 10 == 0)
          log->LogBin(2, "bin" + id);
        else
          log->Log(n % 3 == 0 ? 1 : 2, "head " + id + "\x13tail " + id);
      }
    });
  for (auto& th : threads) th.join();
  log->Flush();

  const auto texts = FileTexts(root_ + "/app.log");
  ASSERT_TRUE(texts);
  std::vector<int> next(kThreads, 0);
  for (std::size_t i = 0; i < texts->size();) {
    const std::string& line = (*texts)[i];
    const bool framed = line == kDash;
    if (framed) ++i;
    ASSERT_LT(i, texts->size());
    int t = -1, n = -1;
    if (std::sscanf((*texts)[i].c_str(), "head %d/%d", &t, &n) == 2) {
      ASSERT_LT(i + 1, texts->size());
      EXPECT_EQ((*texts)[i + 1], "tail " + std::to_string(t) + "/" + std::to_string(n));
      EXPECT_EQ(framed, n % 3 == 0);
      i += 2;
    } else {
      ASSERT_EQ((*texts)[i].rfind("b", 0), 0u) << (*texts)[i];  // a dump line
      const std::string& dump = (*texts)[i];
      // "bin" + id dumps as "b  98   i 105   n 110   " + the id's characters.
      std::string id;
      for (std::size_t k = 24; k < dump.size(); k += 8) id += dump[k];
      ASSERT_EQ(std::sscanf(id.c_str(), "%d/%d", &t, &n), 2) << dump;
      i += 1;
    }
    if (framed) {
      ASSERT_LT(i, texts->size());
      EXPECT_EQ((*texts)[i], kDash);
      ++i;
    }
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(n, next[t]) << "thread " << t;  // every message, in each thread's order
    next[t] = n + 1;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kMessages);
}

// Redirects standard output into a pipe, or into a pipe nobody reads, for the
// span of a test step.
class StdoutToPipe {
 public:
  explicit StdoutToPipe(bool closeReader) {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    if (pipe(fds_) != 0) ADD_FAILURE() << "pipe";
    dup2(fds_[1], STDOUT_FILENO);
    close(fds_[1]);
    if (closeReader) {
      close(fds_[0]);
      fds_[0] = -1;
    }
  }
  ~StdoutToPipe() {
    Restore();
    if (fds_[0] >= 0) close(fds_[0]);
  }
  // Restores standard output and returns what was written meanwhile.
  std::string Restore() {
    if (saved_ < 0) return {};
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
    std::string out;
    if (fds_[0] < 0) return out;
    char buf[4096];
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(fds_[0], buf, sizeof buf)) > 0;) out.append(buf, n);
    return out;
  }

 private:
  int saved_ = -1;
  int fds_[2] = {-1, -1};
};

// Everything is echoed in console mode; in service mode, where standard
// output is the service manager's journal, only levels 0 and 1.
TEST_F(LogTest, ConsoleEchoInConsoleModeAlertsOnlyInServiceMode) {
  auto log = OpenLog();
  struct Case {
    TAppMode mode;
    std::string echoed;
  } cases[] = {
      {amWinConsole, "plain\r\nfirst\r\nsecond\r\n\r\n    traced\r\n"},
      {amWinService, "first\r\nsecond\r\n"},
      {amWinGUI, ""},
      {amUnKnown, ""},
  };
  log->TraceOn();
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    AppState->SetAppMode(c.mode);
    StdoutToPipe capture(false);
    log->Log(2, "plain");
    log->Log(1, "first\x13second");  // rules are not echoed
    log->Log(2, "");
    log->Trace("traced");
    log->Flush();
    EXPECT_EQ(capture.Restore(), c.echoed);
  }
  AppState->SetAppMode(amWinConsole);
  StdoutToPipe capture(false);
  ConsoleWrite("no line end");
  ConsoleWriteLn("");
  EXPECT_EQ(capture.Restore(), "no line end\r\n");
}

TEST_F(LogTest, EchoFailureIsRaisedByConsoleAndIgnoredByLog) {
  auto log = OpenLog();
  AppState->SetAppMode(amWinConsole);
  {
    StdoutToPipe broken(true);  // nobody reads: a write is EPIPE, not a fatal signal
    EXPECT_THROW(ConsoleWriteLn("x"), platform::OSError);
    EXPECT_NO_THROW(log->Log(2, "kept"));
    EXPECT_NO_THROW(log->Flush());
  }
  EXPECT_EQ(FileTexts(root_ + "/app.log"), Texts{"kept"});
}

TEST_F(LogTest, ProcessWideLogComesAndGoes) {
  for (int round = 0; round < 2; ++round) {
    qcLogInit();
    ASSERT_NE(AppLog, nullptr);
    EXPECT_EQ(AppLog->Level(), 9);
    EXPECT_EQ(AppLog->MaxLines(), 0);
    EXPECT_TRUE(AppLog->OverWrite());
    EXPECT_FALSE(AppLog->Tracing());
    AppLog->Log(0, "inactive until opened");
    EXPECT_FALSE(fs::exists(AppLog->FileName()));
    qcLogFinal();
    EXPECT_EQ(AppLog, nullptr);
  }
}

}  // namespace

TEST(LogEscapeTest, ControlCharactersBecomeVisibleText) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain /search?Q=war", "plain /search?Q=war"},
      {"a\r\nb", "a\\r\\nb"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"piece\x13sep\x7F", "piece\\x13sep\\x7F"},
      {"\xC3\xA9t\xC3\xA9 \\ \xFF", "\xC3\xA9t\xC3\xA9 \\ \xFF"},
      {"csi\xC2\x9B"
       "2J nel\xC2\x85 nbsp\xC2\xA0 end\xC2",
       "csi\\xC2\\x9B2J nel\\xC2\\x85 nbsp\xC2\xA0 end\xC2"},
      {"esc\x1B[2J", "esc\\x1B[2J"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(LogEscape(text), expected) << text;
}
