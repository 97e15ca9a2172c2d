/*
 * Tests the request layer of TQXcomms and its search for a server, against StandinServer instances
 * bound to separate loopback addresses. CommsTest starts the XML, system-info, log, vars,
 * server-info and comms units in SetUp and stops them in reverse order in TearDown. It also
 * collects every log line under a mutex and keeps failure messages passed to the message callback.
 * Configure points SvrInfo at an address and writes the gap and retry count that CheckComms reads.
 * The tests then count info requests per server to tell which addresses a search asked, and how
 * often. Terminate requests and a stop-check callback show how a search can be cut short.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Application.h"
#include "StandinServer.h"
#include "TempMachineRoot.h"
#include "qcINI.h"
#include "qcLog.h"
#include "qcSystemInfo.h"
#include "qcXMLutils.h"
#include "qxComms.h"
#include "qxSvrInfo.h"
#include "qxVars.h"

using standin::Behaviour;
using standin::StandinServer;

namespace {

// One loopback address of this machine (127.0.0.x) for a stand-in server.
standin::Options At(const std::string& aAddress, uint16_t aPort = 0,
                    const std::string& aHosts = {}) {
  // Port 0 lets the server pick a port, which later servers reuse so every address answers on the
  // same one. hosts is the address list the server reports, which ends up in SVRiplist.
  standin::Options options;
  options.bindAddress = aAddress;
  options.port = aPort;
  options.hosts = aHosts;
  return options;
}

int CountOf(const StandinServer& aServer, const std::string& aRequest) {
  int n = 0;
  // Adds one for each recorded request of that name, since the comparison converts to 0 or 1.
  for (const auto& r : aServer.Requests()) n += r.name == aRequest;
  return n;
}

// A machine of its own under a temporary CORVINA_ROOT, with the units the
// client builds on started in their order; log lines are collected.
class CommsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qcXMLutilsInit();
    qcSystemInfoInit();
    AppState->SetAppMode(amWinService);  // no console echo
    qcLogInit();
    qxVarsInit();
    qxSvrInfoInit();
    qxCommsInit();
    AppLog->TraceOn();
    // Every log line reaches this callback and is kept for Logged. The mutex guards lines because
    // Logged and the clearing in one test read or change it as well.
    AppLog->SetAlertEvent([this](int, const std::string& line) {
      std::lock_guard lock(linesMutex);
      lines.push_back(line);
    });
    // Clears a terminate request left over from earlier, since a failed CheckComms raises one.
    platform::clearTerminateRequest();
    platform::HttpClientSettings http;
    // Short connect and total time-outs keep the tests with silent addresses quick.
    http.connectTimeout = std::chrono::milliseconds(1000);
    http.totalTimeout = std::chrono::milliseconds(2000);
    Comms->SetHttpSettings(http);
    Comms->SetOnMessage([this](const std::string& m) { messages.push_back(m); });
  }

  void TearDown() override {
    // Units stop in the reverse of their start order in SetUp.
    qxCommsFinal();
    qxSvrInfoFinal();
    qxVarsFinal();
    qcLogFinal();
    qcSystemInfoFinal();
    qcXMLutilsFinal();
    platform::clearTerminateRequest();
  }

  // Points SvrInfo at an address and port and writes the search settings.
  void Configure(const std::string& aIP, uint16_t aPort, const std::string& aList, int aGap,
                 int aRetries) {
    SvrInfo->SetSVRip(aIP);
    SvrInfo->SetXMLport(aPort);
    SvrInfo->SetSVRiplist(aList);
    // TestGap is the pause in seconds after each search pass and TestRetries the number of passes,
    // as the search test's timing and counts show.
    INIputString(CommsIniFile, "QXsvr", "TestGap", std::to_string(aGap));
    INIputString(CommsIniFile, "QXsvr", "TestRetries", std::to_string(aRetries));
  }

  // For servers that never answer: the request ends after 300 ms.
  void ShortTimeOut() {
    platform::HttpClientSettings http = Comms->HttpSettings();
    http.totalTimeout = std::chrono::milliseconds(300);
    Comms->SetHttpSettings(http);
  }

  std::string Ini(const char* aKey) {
    // The <absent> default tells a key that was never written apart from one holding empty text.
    return TINI(CommsIniFile).ReadString("QXsvr", aKey, "<absent>");
  }

  bool Logged(const std::string& aText) {
    std::lock_guard lock(linesMutex);
    for (const auto& l : lines) {
      if (l.find(aText) != std::string::npos) return true;
    }
    return false;
  }

  // Gives each test its own temporary machine root, so the INI file and folders are not shared
  // between tests.
  TempMachineRoot root;
  std::mutex linesMutex;
  std::vector<std::string> lines;
  std::vector<std::string> messages;
};

}  // namespace

TEST_F(CommsTest, FramingEncodesValuesAndSendsEveryBarAsAnAmpersand) {
  // xxURL joins address, port and request name, and an empty parameter string adds nothing after
  // the name.
  EXPECT_EQ(TQXcomms::xxURL("127.0.0.1", 16001, "info", ""), "http://127.0.0.1:16001/info");
  const std::string params =
      TQXcomms::xxParams({TQXcomms::xxParam("W", "A"), TQXcomms::xxParam("n", int64_t{-7}),
                          TQXcomms::xxParam("S", "x|y & z#1 50%")});
  // Pairs are joined with bars, and values are percent-encoded, bar included, so x|y becomes x%7Cy
  // and cannot be mistaken for a separator.
  EXPECT_EQ(params, "W=A|n=-7|S=x%7Cy%20%26%20z%231%2050%25");

  StandinServer server(At("127.0.0.1"));
  TXMLDoc doc = XMLnewDoc("root");
  // Appending a raw |last=1 shows each bar arriving at the server as a parameter boundary, in
  // order.
  Comms->xxXMLreq(TQXcomms::xxURL("127.0.0.1", server.port(), "iniget", params + "|last=1"), doc);
  ASSERT_EQ(server.Requests().size(), 1u);
  const auto got = server.Requests()[0];
  EXPECT_EQ(got.name, "iniget");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"W", "A"}, {"n", "-7"}, {"S", "x|y & z#1 50%"}, {"last", "1"}};
  EXPECT_EQ(got.params, expected);
}

TEST_F(CommsTest, RequestPrimitiveReportsABodyAndParsesOnlyXml) {
  ShortTimeOut();
  StandinServer server(At("127.0.0.1"));
  const std::string url = TQXcomms::xxURL("127.0.0.1", server.port(), "resourceget", "id=1");
  // The explicit length 10 keeps the zero bytes that would otherwise end the string.
  const std::string utf16 = std::string("\xFF\xFE<\0r\0/\0>\0", 10);
  const struct {
    const char* what;
    Behaviour behaviour;
    std::string reply;
    bool result;
    const char* rootName;  // of the caller's document afterwards
  } cases[] = {
      {"XML", Behaviour::Normal, "<resource><title>T</title></resource>", true, "resource"},
      {"UTF-16 with a byte-order mark", Behaviour::Normal, utf16, true, "r"},
      {"not XML", Behaviour::Garbage, "", true, "root"},
      {"empty body", Behaviour::Empty, "", false, "root"},
      // Dense XML over the in-memory cap would take some twenty times its
      // size once parsed: refused before it is parsed.
      {"3 MB of empty elements", Behaviour::Normal,
       "<r>" +
           [] {
             std::string many;
             // 750000 copies of <x/> make 3,000,000 bytes, over the 2097152-byte limit in the log
             // line checked below.
             for (int i = 0; i < 750000; ++i) many += "<x/>";
             return many;
           }() +
           "</r>",
       false, "root"},
      {"never answered", Behaviour::Hang, "", false, "root"},
  };
  // A non-XML body still counts as a reply, but only a parsed reply replaces the caller's
  // document. On every failure the root stays root.
  for (const auto& c : cases) {
    server.SetBehaviour(c.behaviour);
    server.SetReply("resourceget", c.reply);
    TXMLDoc doc = XMLnewDoc("root");
    EXPECT_EQ(Comms->xxXMLreq(url, doc), c.result) << c.what;
    EXPECT_STREQ(doc->document_element().name(), c.rootName) << c.what;
  }
  // The Hang case ends through the 300 ms total time-out set by ShortTimeOut.
  EXPECT_TRUE(Logged("xxXMLreq : Operation timed out"));
  EXPECT_TRUE(Logged("xxXMLreq : reply larger than 2097152 bytes"));

  // Nothing listens at 127.0.0.5: the connection is refused.
  TXMLDoc doc = XMLnewDoc("root");
  EXPECT_FALSE(Comms->xxXMLreq(TQXcomms::xxURL("127.0.0.5", server.port(), "info", ""), doc));
  EXPECT_STREQ(doc->document_element().name(), "root");
}

TEST_F(CommsTest, FetchingTheRecordCopiesTheReplyAndAlwaysSetsTheAddress) {
  StandinServer server(At("127.0.0.1", 0, "127.0.0.1,127.0.0.7"));
  TSvrInfo record;
  // A good reply fills the record: the address passed in, the server's port and its reported hosts
  // list.
  EXPECT_TRUE(Comms->xxUpdateSvrInfo("127.0.0.1", server.port(), record));
  EXPECT_EQ(record.SVRip(), "127.0.0.1");
  EXPECT_EQ(record.XMLport(), server.port());
  EXPECT_EQ(record.SVRiplist(), "127.0.0.1,127.0.0.7");

  // A body that is not XML is no record: false, and the record stays.
  server.SetBehaviour(Behaviour::Garbage);
  // The port and list keep the values of the earlier good fetch.
  EXPECT_FALSE(Comms->xxUpdateSvrInfo("127.0.0.1", server.port(), record));
  EXPECT_EQ(record.XMLport(), server.port());
  EXPECT_EQ(record.SVRiplist(), "127.0.0.1,127.0.0.7");

  // No answer: false, the record stays, the address is set all the same.
  TSvrInfo other;
  // Nothing listens at 127.0.0.6. The new record's address still changes, while its list stays
  // 127.0.0.1.
  EXPECT_FALSE(Comms->xxUpdateSvrInfo("127.0.0.6", server.port(), other));
  EXPECT_EQ(other.SVRip(), "127.0.0.6");
  EXPECT_EQ(other.SVRiplist(), "127.0.0.1");
}

TEST_F(CommsTest, CheckCommsFirstFetchSucceedingWritesOnlyTheSearchSettings) {
  StandinServer server(At("127.0.0.1", 0, "127.0.0.1,127.0.0.8"));
  SvrInfo->SetSVRip("127.0.0.1");
  SvrInfo->SetXMLport(server.port());
  // The first fetch succeeds, so CheckComms writes only the gap and retry count, both 30. SVRip
  // and XMLport stay out of the INI file, while SvrInfo takes the list from the reply.
  EXPECT_TRUE(Comms->CheckComms());
  EXPECT_EQ(Ini("TestGap"), "30");
  EXPECT_EQ(Ini("TestRetries"), "30");
  EXPECT_EQ(Ini("SVRip"), "<absent>");
  EXPECT_EQ(Ini("XMLport"), "<absent>");
  EXPECT_EQ(SvrInfo->SVRiplist(), "127.0.0.1,127.0.0.8");
  EXPECT_TRUE(Logged("Inter-Test Delay : 30"));
  EXPECT_TRUE(Logged("Test Retries : 30"));
  EXPECT_TRUE(Logged("Corvina Communications OK"));
  EXPECT_FALSE(platform::terminateRequested());
  EXPECT_TRUE(messages.empty());
}

TEST_F(CommsTest, SearchTriesTheFirstAddressThenLocalHostEveryPassAndFailsCleanly) {
  // Servers that answer with an empty body count as not answering; they show
  // which addresses were asked.
  StandinServer local(At("127.0.0.1"));
  const uint16_t port = local.port();
  StandinServer second(At("127.0.0.2", port));
  StandinServer third(At("127.0.0.3", port));
  // Empty bodies make each server count as not answering, while every request still shows up in
  // its record.
  for (auto* s : {&second, &local, &third}) s->SetBehaviour(Behaviour::Empty);

  for (int retries : {2, 0}) {
    SCOPED_TRACE(retries);
    Configure("127.0.0.4", port, "127.0.0.2,127.0.0.3", 1, retries);
    const int before2 = CountOf(second, "info"), before1 = CountOf(local, "info");
    messages.clear();
    platform::clearTerminateRequest();
    const auto start = std::chrono::steady_clock::now();

    EXPECT_FALSE(Comms->CheckComms());

    EXPECT_EQ(CountOf(second, "info") - before2, retries);
    EXPECT_EQ(CountOf(local, "info") - before1, retries);
    EXPECT_EQ(CountOf(third, "info"), 0);
    // A pause of the gap follows every pass, the last one included.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(retries));
    // On failure SVRip is cleared, nothing is written to the INI file, a terminate is requested,
    // and exactly one failure message goes to the callback.
    EXPECT_EQ(SvrInfo->SVRip(), "");
    EXPECT_EQ(Ini("SVRip"), "<absent>");
    EXPECT_TRUE(platform::terminateRequested());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], CommsFailureMessage(port, "127.0.0.2,127.0.0.3"));
  }
  EXPECT_TRUE(
      Logged("Checking for server on port " + std::to_string(port) + " at 127.0.0.2,127.0.0.3,"));
  EXPECT_TRUE(Logged("Could NOT connect to Corvina server"));
  EXPECT_TRUE(Logged("TestComms : 127.0.0.2"));
  EXPECT_FALSE(Logged("TestComms : 127.0.0.3"));
}

TEST_F(CommsTest, ServerAnsweringAtAnAddressItDoesNotListLeadsToItsOwnAddresses) {
  StandinServer stranger(At("127.0.0.2", 0, "127.0.0.3"));
  const uint16_t port = stranger.port();
  StandinServer own(At("127.0.0.3", port, "127.0.0.3"));
  Configure("127.0.0.4", port, "127.0.0.2", 0, 1);

  EXPECT_TRUE(Comms->CheckComms());

  EXPECT_EQ(SvrInfo->SVRip(), "127.0.0.3");
  EXPECT_EQ(SvrInfo->SVRiplist(), "127.0.0.3");
  EXPECT_EQ(Ini("SVRip"), "127.0.0.3");
  EXPECT_EQ(Ini("XMLport"), std::to_string(port));
  EXPECT_EQ(CountOf(stranger, "info"), 1);
  EXPECT_EQ(CountOf(own, "info"), 2);  // the test, then the fetch into SvrInfo
  EXPECT_FALSE(platform::terminateRequested());
}

TEST_F(CommsTest, StopRequestEndsTheSearchPause) {
  Configure("127.0.0.4", 9, "127.0.0.4", 30, 30);  // nothing answers there
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    platform::requestTerminate();
  });
  EXPECT_FALSE(Comms->CheckComms());  // instead of 30 passes of 30 seconds
  stopper.join();

  std::atomic<bool> stop{false};
  platform::clearTerminateRequest();
  // A stop-check callback returning true ends the search in the same way, without a terminate
  // request.
  Comms->SetOnStopCheck([&stop] { return stop.load(); });
  std::thread check([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
  });
  // A search ended by the stop check returns an empty address.
  EXPECT_EQ(Comms->xxFindQXserver("", 0, 30, 30, "127.0.0.4"), "");
  check.join();
  // A check a stop cut short is no failure to end the program for.
  EXPECT_FALSE(Comms->CheckComms());
  EXPECT_FALSE(platform::terminateRequested());
  Comms->SetOnStopCheck({});
}

TEST_F(CommsTest, DefaultFailureMessageGoesToTheLogLineByLine) {
  // With no message callback, the failure text goes to the log one line at a time.
  Comms->SetOnMessage({});
  Configure("127.0.0.4", 9, "127.0.0.4", 0, 0);
  EXPECT_FALSE(Comms->CheckComms());
  EXPECT_TRUE(Logged("Could NOT contact the Corvina Server"));
  EXPECT_TRUE(Logged("on port 9 \"locally\" or at "));
  EXPECT_TRUE(Logged(" Please consult your local Network Administrator"));
}

TEST_F(CommsTest, UpdateSvrInfoLoadsTheRecordOnlyWhenItHasContent) {
  StandinServer server(At("127.0.0.1", 0, "127.0.0.1,127.0.0.9"));
  SvrInfo->SetSVRip("127.0.0.1");
  SvrInfo->SetXMLport(server.port());
  // Values set before the updates show which state a failed update leaves alone.
  SvrInfo->SetCollNames(1, "Local");
  (*LookupNames)[5] = "Fiction";

  // No usable reply, whatever the reason, is a server that returned nothing.
  for (Behaviour failing : {Behaviour::Garbage, Behaviour::Empty}) {
    server.SetBehaviour(failing);
    {
      std::lock_guard lock(linesMutex);
      lines.clear();
    }
    // lines is cleared first so that each behaviour's log lines are checked on their own.
    EXPECT_FALSE(Comms->UpdateSvrInfo());
    EXPECT_TRUE(Logged("QXv8 Server failed to return configuration details"));
    EXPECT_FALSE(Logged("QXv8 Server failed to respond"));
  }
  EXPECT_EQ(SvrInfo->SVRiplist(), "127.0.0.1");
  // The collection name and the look-up names keep their earlier values after both failures.
  EXPECT_EQ(SvrInfo->CollNames(1), "Local");
  EXPECT_EQ(LookupNames->size(), 1u);

  server.SetBehaviour(Behaviour::Normal);
  EXPECT_TRUE(Comms->UpdateSvrInfo());
  EXPECT_TRUE(Logged("QXv8 Server responding OK"));
  EXPECT_EQ(SvrInfo->SVRiplist(), "127.0.0.1,127.0.0.9");
  EXPECT_EQ(SvrInfo->SVRip(), "127.0.0.1");
  EXPECT_EQ(SvrInfo->CollNames(1), "1");  // the lists follow the loaded record
  EXPECT_TRUE(LookupNames->empty());      // refilled from a look-up of nothing
  // No textlookup request was sent while the names were refilled.
  EXPECT_EQ(CountOf(server, "textlookup"), 0);
}

TEST_F(CommsTest, XMLexternalRegistersAnyNameIntactAndReadsOk) {
  StandinServer server(At("127.0.0.1"));
  SvrInfo->SetSVRip("127.0.0.1");
  SvrInfo->SetXMLport(server.port());

  // Spaces, ampersand, hash, bar, plus and percent in the name must all reach the server
  // unchanged.
  const std::string name = "My Videos & more #1|2 +50%";
  EXPECT_TRUE(Comms->XMLexternal(2, name, "10.0.0.1", 16003));
  ASSERT_EQ(server.Registrations().size(), 1u);
  const auto r = server.Registrations()[0];
  EXPECT_EQ(r.name, name);
  EXPECT_EQ(r.type, "2");
  EXPECT_EQ(r.port, "16003");
  const auto sent = server.Requests()[0].params;
  // The address passed in is not sent as an IP parameter.
  for (const auto& [key, value] : sent) EXPECT_NE(key, "IP");

  const struct {
    const char* reply;
    bool result;
  } cases[] = {{"<root ok=\"1\"/>", true},
               {"<root ok=\"true\"/>", false},
               {"<root/>", false},
               {"<root ok=\"2\"/>", false}};
  for (const auto& c : cases) {
    server.SetReply("externalengine", c.reply);
    EXPECT_EQ(Comms->XMLexternal(1, "ClickView", "", 16003), c.result) << c.reply;
  }

  // A server that takes the request and never answers: the time-out ends it.
  ShortTimeOut();
  server.SetBehaviour(Behaviour::Hang);
  EXPECT_FALSE(Comms->XMLexternal(1, "ClickView", "", 16003));
}

TEST_F(CommsTest, LoginSendsNothingAndReportsNoConfiguration) {
  std::string M = "old", C;
  int32_t X = 5;
  // With no server set, Login fails, clears M, sets C to FFFF and X to 0, and logs the
  // configuration failure.
  EXPECT_FALSE(Comms->Login("user", "secret", M, C, X));
  EXPECT_EQ(M, "");
  EXPECT_EQ(C, "FFFF");
  EXPECT_EQ(X, 0);
  EXPECT_TRUE(Logged("QXv8 Server failed to return configuration details"));
}

TEST_F(CommsTest, LookupReadsKeysAndTextsAndSendsNothingForBlankText) {
  StandinServer server(At("127.0.0.1"));
  SvrInfo->SetSVRip("127.0.0.1");
  SvrInfo->SetXMLport(server.port());
  server.SetReply("textlookup",
                  "<root><i k=\"4\" s=\"Fiction\"/><i s=\"No key\"/><i k=\"x\"/></root>");

  std::vector<TLookupEntry> found = {{9, "stale"}};
  // Blank text clears the stale list and sends no request.
  Comms->Lookup(1, "   ", found);
  EXPECT_TRUE(found.empty());
  EXPECT_TRUE(server.Requests().empty());

  // The text is trimmed and sent under S, with the kind under W. Every i element becomes an entry:
  // one without k gets key 0, and one without s gets empty text.
  Comms->Lookup(3, " fic & more ", found);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].Key, 4);
  EXPECT_EQ(found[0].Text, "Fiction");
  EXPECT_EQ(found[1].Key, 0);
  EXPECT_EQ(found[2].Text, "");
  const auto sent = server.Requests().at(0).params;
  const std::vector<std::pair<std::string, std::string>> expected = {{"W", "3"},
                                                                     {"S", "fic & more"}};
  EXPECT_EQ(sent, expected);
}
