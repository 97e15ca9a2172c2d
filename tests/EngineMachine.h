// A whole machine for the engine's end-to-end tests: a temporary machine root
// (CORVINA_ROOT, inherited by every program started), the stand-in library
// server on a free loopback port whose port + 2 (the engine's) is free too,
// the communications and add-in INI files pointing at them, and helpers that
// run build/bin/cvsearch as an engine or as a control command. Several
// machines may live side by side in one test: each makes its own root the
// machine root of the programs it starts.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "HttpTestClient.h"
#include "TempMachineRoot.h"
#include "TestProcess.h"
#include "TestTime.h"

namespace engine_e2e {

inline bool PortFree(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return free;
}

// A port p with p and p + 2 free, away from the ephemeral range.
inline uint16_t FreePortPair() {
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> pick(20000, 30000);
  for (int i = 0; i < 200; ++i) {
    int port = pick(random);
    if (PortFree(port) && PortFree(port + 2)) return static_cast<uint16_t>(port);
  }
  return 0;
}

struct RunResult {
  std::optional<int> exitCode;  // nothing when it did not end in time
  std::string output;
};

// A small catalogue of three programmes.
inline const char* const kCatalogue = R"(<?xml version="1.0" encoding="UTF-8"?>
<ClickView>
  <Programme><ID>1</ID><Title>Mental Health</Title><Description>A documentary.</Description>
    <Subject>Health and PE</Subject><Publisher>Harbour Lights</Publisher><Date>2012</Date>
    <Duration>01:05:38</Duration><Subtitles>Yes</Subtitles><WebStartURL>https://cv.example/1</WebStartURL></Programme>
  <Programme><ID>2</ID><Title>Jazz for Seniors</Title><Description>Jazz explored.</Description>
    <Subject>Music</Subject><Publisher>ClickView</Publisher><Date>2009</Date>
    <Duration>00:05:43</Duration><Subtitles>No</Subtitles><WebStartURL>https://cv.example/2</WebStartURL></Programme>
  <Programme><ID>3</ID><Title>Health of Rivers</Title><Description>Rivers and people.</Description>
    <Subject>Geography</Subject><Publisher>ClickView</Publisher><Date>2015</Date>
    <Duration>00:25:00</Duration><Subtitles>Yes</Subtitles><WebStartURL>https://cv.example/3</WebStartURL></Programme>
</ClickView>
)";

class EngineMachine {
 public:
  EngineMachine() : xmlPort(FreePortPair()), enginePort(static_cast<uint16_t>(xmlPort + 2)) {
    std::filesystem::create_directories(dataFolder() + "/Config");
    std::filesystem::create_directories(dataFolder() + "/Server");
    WriteFile(commsIni(), "[QXsvr]\nSVRip=127.0.0.1\nXMLport=" + std::to_string(xmlPort) +
                              "\nTestGap=1\nTestRetries=1\n");
  }

  std::string path(const std::string& rest) const { return root_.path() + "/" + rest; }
  std::string dataFolder() const { return root_.path() + "/var/opt/Corvina/v8"; }
  std::string commsIni() const { return dataFolder() + "/Config/QX8comms.ini"; }
  std::string addinIni() const { return dataFolder() + "/Server/QX8_Addin.ini"; }
  std::string logFile() const { return dataFolder() + "/Log/cvsearch.log"; }
  std::string registrationsFile() const { return path("registrations.txt"); }

  static void WriteFile(const std::string& name, const std::string& text) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << text;
  }
  static std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The catalogue file and the add-in settings naming it.
  std::string WriteCatalogue(const std::string& text = kCatalogue) {
    std::string name = path("catalogue.xml");
    WriteFile(name, text);
    return name;
  }
  void WriteAddin(const std::string& extra) {
    WriteFile(addinIni(), "[QX]\nTracing=0\n[QX8_CVFservice]\n" + extra);
  }
  void WriteStandardAddin() {
    WriteAddin("DataFile=" + WriteCatalogue() + "\nName=Test Videos\nCycle=15\n");
  }

  // The stand-in library server on xmlPort, writing registrations to a file;
  // extra options (a --mode, a --delay) go on its command line. A server
  // already running is stopped first.
  void StartServer(const std::vector<std::string>& extra = {}) {
    StopServer();
    std::vector<std::string> args{"--port", std::to_string(xmlPort), "--registrations",
                                  registrationsFile(), "--log-requests"};
    args.insert(args.end(), extra.begin(), extra.end());
    UseRoot();
    server_ = std::make_unique<TestProcess>(BIN_DIR "/corvina-standin", args,
                                            path("standin" + std::to_string(++runs_) + ".out"));
    server_->waitForOutput("listening");
  }
  void StopServer() {
    if (!server_) return;
    server_->signal(SIGTERM);
    server_->wait();
    server_.reset();
  }
  std::string Registrations() const { return ReadFile(registrationsFile()); }
  // What the running server printed: a "request ... name=<request>" line per
  // request.
  std::string ServerOutput() const { return server_ ? server_->output() : std::string(); }

  // An engine in the console.
  std::unique_ptr<TestProcess> StartEngine(const std::vector<std::string>& args = {}) {
    UseRoot();
    return std::make_unique<TestProcess>(BIN_DIR "/cvsearch", args,
                                         path("engine" + std::to_string(++runs_) + ".out"));
  }

  // cvsearch run to its end (at most the time-out).
  RunResult Run(const std::vector<std::string>& args,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    UseRoot();
    TestProcess process(BIN_DIR "/cvsearch", args, path("run" + std::to_string(++runs_) + ".out"));
    RunResult result;
    result.exitCode = process.wait(timeout);
    result.output = process.output();
    return result;
  }

  // Polls "/STATUS /Q" until its output holds text, at most the (scaled)
  // time-out.
  bool WaitForStatus(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + test_time::Scaled(timeout);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Run({"/STATUS", "/Q"}).output.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  testing_http::HttpResult Search(const std::string& query) const {
    return testing_http::httpRequest(testing_http::localUrl(enginePort, "/search?" + query));
  }

  const uint16_t xmlPort;
  const uint16_t enginePort;

 private:
  // Programs inherit the test's environment: with two machines alive, the
  // root is made this machine's again before each start.
  void UseRoot() const { ::setenv("CORVINA_ROOT", root_.path().c_str(), 1); }

  TempMachineRoot root_;
  std::unique_ptr<TestProcess> server_;
  int runs_ = 0;
};

}  // namespace engine_e2e
