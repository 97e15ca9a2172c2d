// The engine against clients and catalogues that do not play fair: every
// answer is well-formed XML whatever the data file holds, and one client
// address cannot starve the library server. 127.0.0.2 plays the misbehaving
// client, 127.0.0.1 the library server. Answers are checked by a strict XML
// parser (expat), which refuses what a lenient one lets through: characters
// XML does not allow, bytes that are not UTF-8.
#include <arpa/inet.h>
#include <expat.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EngineMachine.h"
#include "HttpTestClient.h"
#include "QX8_ClickView_DM.h"
#include "TempDir.h"
#include "qcLog.h"
#include "qcXMLutils.h"

using engine_e2e::EngineMachine;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// Why a strict XML parser refuses text; empty when it is well-formed.
std::string StrictXmlError(const std::string& text) {
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate(nullptr),
                                                                 &XML_ParserFree);
  if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) ==
      XML_STATUS_OK)
    return {};
  return std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) + " at line " +
         std::to_string(XML_GetCurrentLineNumber(parser.get()));
}

// The titles of an answer's resources.
std::vector<std::string> Titles(const std::string& xml) {
  pugi::xml_document doc;
  doc.load_string(xml.c_str());
  std::vector<std::string> titles;
  for (pugi::xml_node r : doc.document_element().children("resource"))
    titles.push_back(r.child("title").text().get());
  return titles;
}

std::string Utf16le(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

class OddCatalogues : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qcXMLutilsInit();
    qcLogInit();
  }
  static void TearDownTestSuite() {
    qcLogFinal();
    qcXMLutilsFinal();
  }
  TempDir dir_;
};

// One record whose title is written as the case says, with the declaration
// the case gives.
std::string Catalogue(const std::string& declaration, const std::string& title) {
  return declaration + "<ClickView><Programme><ID>1</ID><Title>" + title +
         "</Title><Description>d" + title + "</Description></Programme></ClickView>";
}

}  // namespace

TEST_F(OddCatalogues, EveryAnswerIsWellFormedAndSearchesTheTextItShows) {
  const std::string utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  const std::string none = "<?xml version=\"1.0\"?>";
  struct Case {
    const char* name;
    std::string file;
    std::string title;  // as answered, UTF-8
    std::string query;  // finds the record by the title as answered
    std::size_t cleaned;
  };
  const Case cases[] = {
      {"raw vertical tab",
       Catalogue(utf8,
                 "a\x0B"
                 "b"),
       "ab", "ab", 2},
      {"entity of a control", Catalogue(utf8, "a&#1;b"), "ab", "ab", 2},
      {"entity of a surrogate", Catalogue(utf8, "a&#xD800;b"), "ab", "ab", 2},
      {"U+FFFE and U+FFFF", Catalogue(utf8, "a&#xFFFE;b\xEF\xBF\xBF"), "ab", "ab", 2},
      {"ISO-8859-1 without declaration", Catalogue(none, "caf\xE9"), "caf\xC3\xA9",
       "\"caf\xC3\xA9\"", 0},
      {"declared ISO-8859-1",
       Catalogue("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "caf\xE9 \xA3"),
       "caf\xC3\xA9 \xC2\xA3", "\"caf\xC3\xA9\"", 0},
      {"declared windows-1252",
       Catalogue("<?xml version='1.0' encoding='windows-1252'?>", "\x93q\x94 caf\xE9"),
       "\xE2\x80\x9Cq\xE2\x80\x9D caf\xC3\xA9", "\"caf\xC3\xA9\"", 0},
      {"invalid UTF-8 among valid", Catalogue(utf8, "caf\xC3\xA9 \xFF \xED\xA0\x80"),
       "caf\xC3\xA9 \xC3\xBF \xC3\xAD\xC2\xA0\xE2\x82\xAC", "\"caf\xC3\xA9\"", 0},
      {"UTF-16 with a byte-order mark",
       Utf16le(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><ClickView><Programme><ID>1</ID>"
               u"<Title>caf\u00E9 \u2603</Title></Programme></ClickView>"),
       "caf\xC3\xA9 \xE2\x98\x83", "\"caf\xC3\xA9\"", 0},
  };
  AppLog->SetFileName(dir_.file("engine"));
  AppLog->SetLevel(4);
  AppLog->Open();
  std::vector<std::pair<int, std::string>> lines;
  AppLog->SetAlertEvent([&](int level, const std::string& msg) { lines.emplace_back(level, msg); });
  TDMcv module;
  module.HTTPsvrSettings.bindAddress = "127.0.0.1";
  module.OpenListener();
  auto get = [&](const std::string& query) {
    return testing_http::httpRequest("http://127.0.0.1:" + std::to_string(module.ListenerPort()) +
                                     "/search?F=title&M=2&Q=" + query);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.file("catalogue.xml");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.file;
    lines.clear();
    ASSERT_NO_THROW(module.LoadCatalogueFile(path));
    const auto all = get("");
    ASSERT_EQ(all.status, 200);
    EXPECT_EQ(StrictXmlError(all.body), "") << all.body;
    EXPECT_EQ(Titles(all.body), std::vector<std::string>{c.title}) << all.body;
    const auto found = get(testing_http::percentEncoded(c.query));
    EXPECT_EQ(StrictXmlError(found.body), "") << found.body;
    EXPECT_EQ(Titles(found.body), std::vector<std::string>{c.title}) << c.query;
    const std::string logged = "Catalogue: " + std::to_string(c.cleaned) + " values held";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const auto& l) {
                              return l.first == 1 && l.second.find(logged) != std::string::npos;
                            }),
              c.cleaned > 0 ? 1 : 0);
  }
  AppLog->SetAlertEvent(nullptr);
}

TEST_F(OddCatalogues, AnEncodingThatCannotBeReadIsALoadErrorNamingIt) {
  const struct {
    std::string declared;
    const char* message;
  } cases[] = {{"KOI8-R", "the encoding \"KOI8-R\" is not supported"},
               {"UTF-16", "declares the encoding \"UTF-16\" but is not written in it"}};
  TDMcv module;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declared);
    const std::string path = dir_.file("bad.xml");
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << Catalogue("<?xml version=\"1.0\" encoding=\"" + c.declared + "\"?>", "x");
    try {
      module.LoadCatalogueFile(path);
      ADD_FAILURE() << "loaded";
    } catch (const EXMLError& e) {
      EXPECT_EQ(std::string(e.what()), path + ": " + c.message);
    }
  }
}

namespace {

// A connection from 127.0.0.2 that sends what it is told and keeps still.
class Attacker {
 public:
  explicit Attacker(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(port);
    connected_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                 ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~Attacker() { ::close(fd_); }
  Attacker(const Attacker&) = delete;
  Attacker& operator=(const Attacker&) = delete;
  bool connected() const { return connected_; }
  // Whether the engine has closed the connection.
  bool closed() const {
    pollfd p{fd_, POLLIN, 0};
    char byte;
    return ::poll(&p, 1, 0) > 0 && ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
  }
  bool send(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

 private:
  int fd_;
  bool connected_ = false;
};

}  // namespace

// 150 connections from one address, holding unfinished heads or trickling a
// GET's body, take only that address's share (40 here, as the engine's
// settings say): the library server's searches
// are answered meanwhile, HEAD tells the answer's length without the answer,
// and the engine stops at once when asked.
TEST(EngineRobustness, OneAddressCannotStarveTheLibraryServer) {
  EngineMachine m;
  m.StartServer();
  m.WriteAddin("DataFile=" + m.WriteCatalogue() + "\nClientConnections=40\n");
  auto engine = m.StartEngine();
  ASSERT_TRUE(m.WaitForStatus("Ready")) << engine->output();

  std::vector<std::unique_ptr<Attacker>> attack;
  for (int i = 0; i < 150; ++i) {
    attack.push_back(std::make_unique<Attacker>(m.enginePort));
    ASSERT_TRUE(attack.back()->connected());
    if (i > 0) attack.back()->send("GET /search?Q=x HTTP/1.1\r\nHost: x\r\n");
  }
  // The engine's setting caps the address at 40 connections.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(std::count_if(attack.begin(), attack.end(), [](const auto& a) { return a->closed(); }),
            110);
  // The first, which holds one of the 40, sends a GET announcing a body it
  // trickles.
  attack.front()->send("GET /search?Q=x HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n");
  for (int i = 0; i < 30; ++i) {
    const auto hits = m.Search("F=title&M=1&Q=health");
    ASSERT_EQ(hits.status, 200) << i;
    EXPECT_EQ(StrictXmlError(hits.body), "");
    EXPECT_EQ(Titles(hits.body), (std::vector<std::string>{"Mental Health", "Health of Rivers"}));
    attack.front()->send("x");
  }
  const auto whole = m.Search("Q=");
  const auto head =
      testing_http::httpRequest(testing_http::localUrl(m.enginePort, "/search?Q="), "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.contentLength, static_cast<long long>(whole.body.size()));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, m.Run({"/STOP"}).exitCode);
  EXPECT_EQ(0, engine->wait(20s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 12s);
}
