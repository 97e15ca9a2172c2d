// A machine for the server client's file and settings tests: a temporary
// root, the log open with its lines collected, SvrInfo and Comms pointing at
// an in-process stand-in server that serves the folder "server" of the root,
// and the web image folder "img" of the root.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "StandinServer.h"
#include "TempMachineRoot.h"
#include "TestFiles.h"
#include "qcLog.h"
#include "qcXMLutils.h"
#include "qxComms.h"
#include "qxSvrInfo.h"
#include "qxVars.h"

using Params = std::vector<std::pair<std::string, std::string>>;

inline void WriteFile(const std::string& aPath, const std::string& aData) {
  std::ofstream(aPath, std::ios::binary) << aData;
}

// The names in the folder, sorted.
inline std::vector<std::string> Entries(const std::string& aFolder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(aFolder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class CommsFilesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qcXMLutilsInit();
    qcLogInit();
  }
  static void TearDownTestSuite() {
    qcLogFinal();
    qcXMLutilsFinal();
  }

  void SetUp() override {
    std::filesystem::create_directories(serverFolder);
    std::filesystem::create_directories(localFolder);
    std::filesystem::create_directories(root.path() + "/img");
    ImageFolder = root.path() + "/img";
    AppLog->SetFileName(root.path() + "/comms.log");
    AppLog->SetLevel(4);
    AppLog->Open();
    AppLog->SetAlertEvent([this](int, const std::string& line) {
      std::lock_guard lock(linesMutex);
      lines.push_back(line);
    });
    standin::Options options;
    options.filesFolder = serverFolder;
    server = std::make_unique<standin::StandinServer>(options);
    qxSvrInfoInit();
    SvrInfo->SetSVRip("127.0.0.1");
    SvrInfo->SetXMLport(server->port());
    qxCommsInit();
    platform::HttpClientSettings http;
    http.connectTimeout = std::chrono::milliseconds(2000);
    http.totalTimeout = std::chrono::milliseconds(5000);
    Comms->SetHttpSettings(http);
  }

  void TearDown() override {
    qxCommsFinal();
    qxSvrInfoFinal();
    server.reset();
    AppLog->SetAlertEvent({});
    AppLog->Close();
  }

  // The requests of that name the server received, in order.
  std::vector<standin::Request> RequestsOf(const std::string& aName) const {
    std::vector<standin::Request> found;
    for (auto& r : server->Requests()) {
      if (r.name == aName) found.push_back(r);
    }
    return found;
  }
  // The parameters of the one request of that name.
  Params OnlyParams(const std::string& aName) const {
    auto found = RequestsOf(aName);
    EXPECT_EQ(found.size(), 1u) << aName;
    return found.empty() ? Params{} : found.front().params;
  }
  bool Logged(const std::string& aLine) {
    std::lock_guard lock(linesMutex);
    return std::find(lines.begin(), lines.end(), aLine) != lines.end();
  }

  TempMachineRoot root;
  std::string serverFolder = root.path() + "/server";
  std::string localFolder = root.path() + "/local";
  std::unique_ptr<standin::StandinServer> server;
  std::mutex linesMutex;
  std::vector<std::string> lines;
};
