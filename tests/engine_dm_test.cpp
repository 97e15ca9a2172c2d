// The engine's data module: the settings its start-up reads (with their
// defaults and limits), the listener port and id base it derives, and the
// status texts of the application states. The start-up runs in-process
// against the stand-in library server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "EngineMachine.h"
#include "QX8_ClickView_DM.h"
#include "StandinServer.h"
#include "Utf16.h"
#include "qcLog.h"
#include "qcSystemClock.h"
#include "qcSystemInfo.h"
#include "qcXMLutils.h"
#include "qxComms.h"
#include "qxSvrInfo.h"
#include "qxVars.h"

namespace {

using engine_e2e::EngineMachine;

class DataModule : public ::testing::Test {
 protected:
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
    server.reset();
    server = std::make_unique<standin::StandinServer>(options);
    auto module = TDMcv::Create();
    module->TimerTimer();
    return module;
  }

  EngineMachine machine;  // sets CORVINA_ROOT before the units start
  std::unique_ptr<standin::StandinServer> server;
};

TEST_F(DataModule, CycleIsAtLeastTwoMinutesAndDefaultsAreWrittenBack) {
  struct Case {
    const char* cycle;  // nullptr: key absent
    int32_t minutes;
  };
  for (const Case& c : {Case{nullptr, 15}, Case{"0", 2}, Case{"1", 2}, Case{"2", 2},
                        Case{"abc", 15}, Case{"7", 7}}) {
    SCOPED_TRACE(c.cycle ? c.cycle : "absent");
    EnginePort = 2;
    std::string addin = "[QX8_CVFservice]\nDataFile=/nowhere/catalogue.xml\n";
    if (c.cycle) addin += std::string("Cycle=") + c.cycle + "\n";
    auto module = StartUp(addin);
    EXPECT_EQ(c.minutes, module->zCheckMin);
    EXPECT_EQ(2000000, module->zIDbase);
    EXPECT_EQ(machine.xmlPort + 2, EnginePort);
    EXPECT_EQ("ClickView", module->zDispName);
    EXPECT_EQ("Connecting", module->Status());  // the data file is missing
    const std::string ini = EngineMachine::ReadFile(AddinIniFile);
    EXPECT_NE(std::string::npos, ini.find("Name=ClickView")) << ini;
    if (!c.cycle) {
      EXPECT_NE(std::string::npos, ini.find("Cycle=15")) << ini;
    }
  }
}

TEST_F(DataModule, StartsReadyWithTracingOnWhateverTheSetting) {
  auto module = StartUp("[QX]\nTracing=0\n[QX8_CVFservice]\nDataFile=" + machine.WriteCatalogue() +
                        "\nName=My Videos\nCycle=5\n");
  EXPECT_EQ("Ready", module->Status());
  EXPECT_TRUE(AppLog->Tracing());
  EXPECT_EQ("My Videos", module->zDispName);
  EXPECT_EQ(3u, module->RecordCount());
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

TEST_F(DataModule, DataFileWithAUtf16MarkIsReadAsUtf16) {
  std::string catalogue = engine_e2e::kCatalogue;
  catalogue.replace(catalogue.find("Jazz for"), 4, "Café");
  std::u16string text = u"\uFEFF" + platform::utf8ToUtf16(catalogue);
  std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
  auto module = StartUp("[QX8_CVFservice]\nDataFile=" + machine.WriteCatalogue(bytes) + "\n");
  EXPECT_EQ("Ready", module->Status());
  EXPECT_EQ(3u, module->RecordCount());
  EXPECT_NE(std::string::npos, EngineMachine::ReadFile(AppLog->FileName()).find("   records : 3"));
  auto hits = machine.Search("F=title&Q=seniors&M=0&B=1");
  EXPECT_NE(std::string::npos, hits.body.find("Café for Seniors")) << hits.body;
}

TEST_F(DataModule, StatusNamesTheApplicationState) {
  TDMcv module;
  const char* const names[] = {"Unknown", "Starting",  "Initialising", "Connecting",
                               "Loading", nullptr,     nullptr,        "Ready",
                               "Working", "Searching", "Aborting",     "Closing"};
  for (uint16_t state = 1; state <= 12; ++state) {
    AppState->Enter(state);
    if (names[state - 1]) {
      EXPECT_EQ(names[state - 1], module.Status()) << state;
    }
  }
  AppState->Enter(8);
  module.ResetStatus();
  EXPECT_EQ("Unknown", module.Status());
  module.ShutDown();
  EXPECT_EQ("Closing", module.Status());
  EXPECT_EQ(0, module.FileDateTime(machine.path("missing.xml")));
}

}  // namespace
