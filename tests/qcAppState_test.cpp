/*
 * Tests TAppState, which keeps a stack of numeric states with a text for each. It covers the
 * application and user modes chosen when a TAppState is created, and the unit init and final calls
 * that create and free the global AppState. It also checks reading the state from one thread while
 * another thread changes it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "qcSystemInfo.h"

TEST(AppState, StateStackAndTexts) {
  TAppState s;
  // A new state object reads as state 1 before anything is entered.
  EXPECT_EQ(s.State(), 1);
  EXPECT_EQ(s.Text(), "Unknown");
  EXPECT_EQ(s.Leave(), 1);  // empty stack: nothing changes
  EXPECT_EQ(s.State(), 1);

  s.Enter(8);
  EXPECT_TRUE(s.Ready());
  EXPECT_EQ(s.Text(), "Ready");
  s.Enter(12);
  EXPECT_EQ(s.Text(), "Closing");
  EXPECT_FALSE(s.Ready());
  // Leave returns the state it pops, and the state below becomes current.
  EXPECT_EQ(s.Leave(), 12);
  EXPECT_EQ(s.State(), 8);
  s.Enter(11);
  EXPECT_TRUE(s.Aborting());
  s.Clear();
  EXPECT_EQ(s.State(), 1);

  // Index 0, and anything past 13, reads as Unknown.
  const char* texts[] = {"Unknown",   "Unknown",    "Starting",  "Initialising", "Connecting",
                         "Loading",   "Backing Up", "Restoring", "Ready",        "Working",
                         "Searching", "Aborting",   "Closing",   "Shutdown",     "Unknown"};
  for (std::uint16_t state = 0; state < std::size(texts); ++state) {
    s.Enter(state);
    EXPECT_EQ(s.Text(), texts[state]) << state;
  }
  s.Enter(99);
  EXPECT_EQ(s.Text(), "Unknown");
  s.Enter(65535);
  EXPECT_EQ(s.Text(), "Unknown");
}

// The mode follows the account name first, then the kind of program; the
// user mode follows the effective user id.
TEST(AppState, ModesAtCreation) {
  struct Case {
    const char* userName;
    bool console;
    TAppMode mode;
  } cases[] = {
      {"SYSTEM", false, amWinService},
      {"localsystem", true, amWinService},
      {"LocalSystem", false, amWinService},
      {"root", true, amWinConsole},
      {"bob", false, amWinGUI},
      {"SYSTEMS", true, amWinConsole},
  };
  // UserName and IsConsole are globals read when a TAppState is made, so each case sets them and
  // they are restored afterwards.
  const std::string savedName = UserName;
  const bool savedConsole = IsConsole;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.userName);
    UserName = c.userName;
    IsConsole = c.console;
    TAppState s;
    EXPECT_EQ(s.AppMode(), c.mode);
    EXPECT_EQ(s.UserMode(), geteuid() == 0 ? umAdministrator : umUser);
  }
  UserName = savedName;
  IsConsole = savedConsole;

  TAppState s;
  s.SetAppMode(amWinService);
  s.SetUserMode(umUser);
  EXPECT_EQ(s.AppMode(), amWinService);
  EXPECT_EQ(s.UserMode(), umUser);
  EXPECT_EQ(static_cast<int>(amUnKnown), 0);
  EXPECT_EQ(static_cast<int>(amWinConsole), 3);
}

TEST(AppState, UnitInitEntersReadyAndMayRunAgain) {
  for (int round = 0; round < 2; ++round) {
    // Running init and final twice shows that final clears AppState so that init can create it
    // again.
    qcSystemInfoInit();
    ASSERT_NE(AppState, nullptr);
    EXPECT_EQ(AppState->State(), 8);
    qcSystemInfoFinal();
    EXPECT_EQ(AppState, nullptr);
  }
}

TEST(AppState, ReadWhileAnotherThreadEnters) {
  TAppState s;
  std::atomic<bool> done{false};
  std::atomic<bool> bad{false};
  std::thread reader([&] {
    while (!done) {
      const auto state = s.State();
      // Any state outside 1 to 13, or an empty text, marks a torn read.
      if (state < 1 || state > 13) bad = true;
      if (s.Text().empty()) bad = true;
    }
  });
  for (int i = 0; i < 20000; ++i) {
    s.Enter(static_cast<std::uint16_t>(1 + i % 13));
    if (i % 3 == 0) s.Leave();
    if (i % 1000 == 999) s.Clear();
  }
  done = true;
  reader.join();
  EXPECT_FALSE(bad);
}
