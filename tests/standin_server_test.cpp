#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "ChildProcess.h"
#include "HttpTestClient.h"
#include "StandinServer.h"
#include "TempMachineRoot.h"
#include "TestFiles.h"
#include "qcSystemInfo.h"
#include "qcVersionInfo.h"
#include "qcXMLutils.h"

using testing_http::httpRequest;

namespace {

const std::string kProgram = BIN_DIR "/corvina-standin";

std::string url(uint16_t port, const std::string& rest) {
  return "http://127.0.0.1:" + std::to_string(port) + "/" + rest;
}

class StandinServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qcXMLutilsInit(); }
  TempMachineRoot root;
};

}  // namespace

TEST_F(StandinServerTest, ProgramServesTheRecordRecordsRegistrationsAndStopsOnSignal) {
  const std::string registrations = root.path() + "/registrations.txt";
  const std::string replies = root.path() + "/replies";
  std::filesystem::create_directory(replies);
  std::ofstream(replies + "/iniget.xml") << "<root Value=\"canned\"/>";

  // Port 0 lets the system choose. The listening line names the first host and the port actually
  // bound.
  ChildProcess server(kProgram, {"--port", "0", "--hosts", "127.0.0.1,127.0.0.9",
                                 "--registrations=" + registrations, "--replies", replies});
  auto first = server.readLine();
  ASSERT_TRUE(first.has_value());
  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(*first, m, std::regex("listening address=127\\.0\\.0\\.1 port=(\\d+)")))
      << *first;
  const auto port = static_cast<uint16_t>(std::stoi(m[1]));

  // "info": a fresh record naming this server's port and address list.
  auto info = XMLloadDoc(httpRequest(url(port, "info")).body);
  auto comms = XMLtopNode(info, "Communications");
  EXPECT_EQ(XMLgetValue(comms, "QXxml", int32_t{0}), port);
  EXPECT_EQ(XMLgetValue(comms, "QXhosts", ""), "127.0.0.1,127.0.0.9");
  EXPECT_EQ(XMLgetValue(XMLtopNode(info, "Libraries"), "LibIDVirtual", int32_t{0}), 3);
  // It describes this machine and the stand-in program.
  auto serverNode = XMLtopNode(info, "Server");
  // Fills OSVersion and CPUName, which the next lines compare with what the server reports.
  MachineFactsInit();
  EXPECT_EQ(XMLgetValue(serverNode, "OpSys", ""), OSVersion);
  EXPECT_EQ(XMLgetValue(serverNode, "CPU", ""), CPUName);
  EXPECT_EQ(XMLgetValue(serverNode, "SVRver", ""), TVersionInfo(kProgram).BuildVersion());
  EXPECT_FALSE(OSVersion.empty() || CPUName.empty());

  // Canned replies from the folder, in any letter case; an empty root otherwise.
  EXPECT_EQ(httpRequest(url(port, "INIget?W=A")).body, "<root Value=\"canned\"/>");
  EXPECT_EQ(XMLloadDoc(httpRequest(url(port, "filelist")).body)->document_element().first_child(),
            pugi::xml_node());

  // A registration is answered ok="1", printed as one line and appended to the file.
  auto reply = XMLloadDoc(
      httpRequest(
          url(port, "externalengine?type=2&name=My%20Videos%20%26%20%231%7C2%25&port=16003"))
          .body);
  EXPECT_EQ(XMLgetAttr(reply->document_element(), "ok", int32_t{0}), 1);
  auto line = server.readLine();
  ASSERT_TRUE(line.has_value());
  EXPECT_TRUE(std::regex_match(
      *line, std::regex("registration time=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d "
                        "peer=127\\.0\\.0\\.1 type=2 port=16003 name=My Videos & #1\\|2%25")))
      << *line;
  // The registrations file holds exactly this one line with its newline, so nothing else was
  // written to it before.
  EXPECT_EQ(ReadFile(registrations), *line + "\n");

  EXPECT_EQ(server.stop(), 0);
  EXPECT_EQ(server.readLine(), "stopped");
}

TEST_F(StandinServerTest, ProgramRejectsBadOptionsAndUnusableSettings) {
  const std::vector<std::vector<std::string>> usage = {
      {"--mode", "sulk"}, {"--port", "70000"}, {"--delay"}, {"--frobnicate"}};
  for (const auto& args : usage) {
    ChildProcess bad(kProgram, args);
    EXPECT_EQ(bad.wait(), 2) << args[0];
  }
  const std::vector<std::vector<std::string>> unusable = {{"--info", root.path() + "/missing.xml"},
                                                          {"--bind", "192.0.2.1"}};
  for (const auto& args : unusable) {
    ChildProcess bad(kProgram, args);
    // Traced with args[1], the path or address, since both entries give the option first.
    EXPECT_EQ(bad.wait(), 1) << args[1];
  }
}

TEST_F(StandinServerTest, MisbehavesAsTold) {
  standin::StandinServer server({});
  const std::string info = url(server.port(), "info");
  server.SetBehaviour(standin::Behaviour::Garbage);
  EXPECT_EQ(httpRequest(info).body, "this is not XML <<<");
  server.SetBehaviour(standin::Behaviour::Empty);
  auto empty = httpRequest(info);
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "");
  server.SetBehaviour(standin::Behaviour::Normal);
  server.SetReply("Info", "<root>mine</root>");
  EXPECT_EQ(httpRequest(info).body, "<root>mine</root>");
  // Set as Info and cleared as INFO, so reply names ignore case; afterwards the built-in record
  // comes back.
  server.ClearReply("INFO");
  EXPECT_EQ(httpRequest(info).body, server.InfoText());
  // Every request so far is recorded, including those answered with garbage or an empty body.
  EXPECT_EQ(server.Requests().size(), 4u);
  // Hang and delay are released when the server is destroyed; see the client's tests.
}
