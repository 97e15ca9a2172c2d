/*
 * Tests of the catalogue search module. The first tests call the text routines directly: word
 * matching in five modes, query splitting and entity decoding. The CatalogueSearch tests load one
 * fixture catalogue into a module shared by the whole suite and query it over a local HTTP
 * listener. They check record selection, the result document's layout, failure handling, logging
 * and concurrent requests. The SearchResultText tests build small catalogues in memory and call
 * HTTPsvrCommandGet directly, comparing the answer's bytes and streamed pieces with documents
 * built node by node. A global environment initializes the XML utilities and the log once for the
 * whole binary.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <future>
#include <random>
#include <regex>

#include "CaseFold.h"
#include "DateTime.h"
#include "HttpTestClient.h"
#include "QX8_ClickView_Answer.h"
#include "QX8_ClickView_DM.h"
#include "QX8_ClickView_Search.h"
#include "Text.h"
#include "qcLog.h"
#include "qcXMLutils.h"

using namespace std::string_literals;
using testing_http::httpRequest;
using testing_http::localUrl;

namespace {

// Runs once around all tests of the binary. Teardown finalizes the log and the XML utilities in
// the reverse of their setup order, then deletes the log folder.
class SearchEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qcXMLutilsInit();
    qcLogInit();
    // The process id in the folder name keeps test processes running at the same time from writing
    // into the same log files.
    folder_ =
        std::filesystem::temp_directory_path() / ("search_test_" + std::to_string(::getpid()));
    AppLog->SetFileName((folder_ / "search").string());
    AppLog->SetLevel(4);
    // Opened only after the file name and level are set, so the log is created in the temporary
    // folder.
    AppLog->Open();
  }
  void TearDown() override {
    qcLogFinal();
    qcXMLutilsFinal();
    // Runs after qcLogFinal, once logging has been finalized, so the folder is removed last.
    std::filesystem::remove_all(folder_);
  }

 private:
  std::filesystem::path folder_;
};

// gtest takes ownership of the environment. Keeping the result in a namespace-scope constant makes
// the registration run during static initialization, before the tests start.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new SearchEnvironment);

// Drops each changed="digits" attribute together with its leading blank, because that attribute
// holds the time of the answer (see RootIsStampedFirst...). For example, <root changed="123"
// source="x"> becomes <root source="x">, so answers from different moments compare equal.
std::string WithoutStamp(const std::string& xml) {
  return std::regex_replace(xml, std::regex(" changed=\"[0-9]+\""), "");
}

// The "dewey" of every resource of a result document, in order.
std::vector<std::string> Deweys(const std::string& xml) {
  // A parse failure is reported but not fatal. The loop then finds no root children and the result
  // is empty.
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(xml.c_str())) << xml;
  std::vector<std::string> result;
  // Only direct "resource" children of the root are read, in document order. A resource without a
  // dewey child contributes an empty string.
  for (pugi::xml_node r : doc.document_element().children("resource"))
    result.push_back(r.child("dewey").text().get());
  return result;
}

// Percent-encodes a query parameter so that Search can put any bytes into a URL.
std::string Param(const std::string& name, const std::string& value) {
  std::string encoded;
  for (unsigned char c : value) {
    // Keeps ASCII letters, digits and "-", "." and "_". Everything else becomes %XX in upper-case
    // hex, including the blank: "war 1914" gives "war%201914" and "&" gives "%26".
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
      encoded += static_cast<char>(c);
    } else {
      // Four bytes hold "%", two hex digits and the terminating NUL. Reading the value through
      // unsigned char makes a byte such as 0xC3 print as "C3" rather than as a sign-extended
      // number.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      encoded += hex;
    }
  }
  return name + "=" + encoded;
}

// Builds a request for calling HTTPsvrCommandGet directly, without a listener. The fixed peer
// address is the one the trace lines report, and the parameters are F, Q and M in that order.
platform::HttpRequest SearchRequest(const std::string& f, const std::string& q,
                                    const std::string& m) {
  platform::HttpRequest request;
  request.method = "GET";
  request.path = "/search";
  request.peerIP = "127.0.0.1";
  request.params = {{"F", f}, {"Q", q}, {"M", m}};
  return request;
}

}  // namespace

// ---- Text routines ----------------------------------------------------------------

TEST(MatchText, ModesOnWordsAndFields) {
  struct Case {
    const char* word;
    const char* text;
    int mode;
    bool expected;
  };
  // Taken together, the rows show how each mode behaves. Mode 0 matches a whole blank-delimited
  // word. Mode 1 matches the start of such a word. Mode 2 matches anywhere in the text. Mode 3
  // matches the start of the whole text. Mode 4 matches the whole text, with case folding beyond
  // ASCII. For example, "War" matches "Warriors" in modes 1, 2 and 3 but not in 0 or 4.
  const Case cases[] = {
      // The War Game / Warriors / Postwar table.
      {"War", "The War Game", 0, true},
      {"War", "Warriors", 0, false},
      {"War", "Postwar", 0, false},
      {"War", "The War Game", 1, true},
      {"War", "Warriors", 1, true},
      {"War", "Postwar", 1, false},
      {"War", "The War Game", 2, true},
      {"War", "Warriors", 2, true},
      {"War", "Postwar", 2, true},
      {"War", "The War Game", 3, false},
      {"War", "Warriors", 3, true},
      {"War", "Postwar", 3, false},
      {"War", "war", 4, true},
      {"War", "Warriors", 4, false},
      {"War", "The War Game", 4, false},
      // Only blanks delimit words; punctuation stays part of the field text.
      {"war", "a nuclear attack (war)", 0, false},
      {"war", "post-war Europe", 1, false},
      {"post-war", "post-war Europe", 0, true},
      {"war", "war", 0, true},
      // Both sides trimmed, ASCII case folded.
      {"  WAR ", " the war game ", 0, true},
      {"war", "\tWar\r\n", 4, true},
      // Beyond ASCII only mode 4 folds case.
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", 4, true},  // "été" / "ÉTÉ"
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", 2, false},
      {"caf", "Caf\xC3\xA9 Society", 1, true},
      // Modes outside 0..4 never match.
      {"war", "war", 5, false},
      {"war", "war", -1, false},
      // An empty word: mode 0 needs a double blank or an empty field.
      {"", "", 0, true},
      {"", "a b", 0, false},
      {"", "a  b", 0, true},
      {"", "anything", 1, true},
      {"", "anything", 3, true},
      {"", "anything", 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " / " + c.text + " / mode " + std::to_string(c.mode));
    // The last argument false asks for a case-insensitive comparison. The checks below pass true
    // to show that only mode 4 still folds case then.
    EXPECT_EQ(TDMcv::MatchText(c.word, c.text, c.mode, false), c.expected);
  }
  // Case-sensitive comparisons fold only in mode 4.
  EXPECT_FALSE(TDMcv::MatchText("war", "The War Game", 1, true));
  // Matches under case sensitivity because the text contains "War" with the same capitalization as
  // the query.
  EXPECT_TRUE(TDMcv::MatchText("War", "The War Game", 1, true));
  EXPECT_TRUE(TDMcv::MatchText("war", "WAR", 4, true));
}

TEST(SplitWords, WordsPhrasesAndKeptCharacters) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  };
  // The blank is the only word separator; a tab is dropped like other unkept characters, so "a\tb"
  // becomes "ab". Characters inside quotes are all kept, including those dropped elsewhere.
  const Case cases[] = {
      {"", {}},
      {"world war history", {"world", "war", "history"}},
      {"  spaced   out  ", {"spaced", "out"}},
      // A quoted phrase is finished only by a later blank or unquoted character.
      {"\"world war\" history", {"world war", "history"}},
      {"\"world war\" \"cold war\"", {"world warcold war"}},
      {"\"world war\"history", {"world war", "history"}},
      {"war \"world war\"", {"war", "world war"}},
      {"\"\"", {}},
      {"\" spaced, (kept) \"", {" spaced, (kept) "}},
      // Kept characters; the rest are dropped.
      {"#$'+-./09:AZ[]_az", {"#$'+-./09:AZ[]_az"}},
      {"rock&roll, (war)! 50% a*b?c;d", {"rockroll", "war", "50", "abcd"}},
      {"caf\xC3\xA9 \xE2\x80\x93 na\xC3\xAFve", {"caf", "nave"}},
      {"\"caf\xC3\xA9\"", {"caf\xC3\xA9"}},
      {"!!!", {}},
      // "-", "_" and "/" alone are no words, except as the last word.
      {"- _ / x", {"x"}},
      {"film -", {"film", "-"}},
      {"film _", {"film", "_"}},
      {"film - ", {"film"}},
      {"a\tb", {"ab"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The vector starts non-empty, so the checks prove that SplitWords replaces what the vector
    // held rather than appending to it.
    std::vector<std::string> words{"left over"};
    TDMcv::SplitWords(c.text, words);
    EXPECT_EQ(words, c.words);
  }
}

TEST(DecodeEntities, NamedAndNumericEntities) {
  struct Case {
    const char* text;
    const char* decoded;
  };
  // Only the four lower-case named entities are decoded, and each only once: "a&amp;amp;b" keeps
  // one "&amp;". Numeric entities take decimal, or hex after x, X or $; for example "&#$44;" is
  // hex 44, decimal 68, which is "D". Results are written as UTF-8, and two surrogate entities in
  // a row join into one character.
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"&amp;&lt;&gt;&quot;", "&<>\""},
      {"a&amp;amp;b", "a&amp;b"},
      {"&#65;&#x42;&#X43;&#$44;", "ABCD"},
      {"&#x41;rt", "Art"},
      {"&#65", "A"},  // the number may run to the end
      {"&#233;t&#xE9;", "\xC3\xA9t\xC3\xA9"},
      {"&#8211;", "\xE2\x80\x93"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#128512;", "\xF0\x9F\x98\x80"},
      {"&#xD83D;&#xDE00;", "\xF0\x9F\x98\x80"},  // a surrogate pair in two entities
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      {"caf\xC3\xA9 &amp; cr\xC3\xA8me", "caf\xC3\xA9 & cr\xC3\xA8me"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TDMcv::DecodeEntities(c.text), c.decoded);
  }
}

TEST(DecodeEntities, MalformedEntitiesRaiseWithCharacterAndPosition) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The position is that of the "&", counted in characters rather than bytes. In the row starting
  // with a two-byte character, the "&" is the third byte but position 2. For numbers that are no
  // character, the message shows only "&#", whatever follows.
  const Case cases[] = {
      {"&foo", "Invalid HTML encoded character (&f) at position 1"},
      {"ab&", "Invalid HTML encoded character (&) at position 3"},
      {"a & b", "Invalid HTML encoded character (& ) at position 3"},
      {"&&amp;", "Invalid HTML encoded character (&&) at position 1"},
      {"x&am;", "Invalid HTML encoded character (&a) at position 2"},
      {"&lt", "Invalid HTML encoded character (&l) at position 1"},
      {"&gt ", "Invalid HTML encoded character (&g) at position 1"},
      {"&quo;", "Invalid HTML encoded character (&q) at position 1"},
      {"&AMP;", "Invalid HTML encoded character (&A) at position 1"},
      {"\xC3\xA9&\xC3\xA9", "Invalid HTML encoded character (&\xC3\xA9) at position 2"},
      // Numbers that are no character.
      {"&#;", "Invalid HTML encoded character (&#) at position 1"},
      {"&#", "Invalid HTML encoded character (&#) at position 1"},
      {"&#abc;", "Invalid HTML encoded character (&#) at position 1"},
      {"&#65 rest", "Invalid HTML encoded character (&#) at position 1"},
      {"&#0;", "Invalid HTML encoded character (&#) at position 1"},
      {"&#-65;", "Invalid HTML encoded character (&#) at position 1"},
      {"&#x110000;", "Invalid HTML encoded character (&#) at position 1"},
      {"&#99999999999;", "Invalid HTML encoded character (&#) at position 1"},
      {"ok &#xD800;", "Invalid HTML encoded character (&#) at position 4"},
      {"&#xDE00;", "Invalid HTML encoded character (&#) at position 1"},
      {"&#xD83D;&#65;", "Invalid HTML encoded character (&#) at position 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // If DecodeEntities returns, ADD_FAILURE records the missing error. An exception of another
    // type escapes the catch and fails the test as an uncaught exception.
    try {
      TDMcv::DecodeEntities(c.text);
      ADD_FAILURE() << "no error";
    } catch (const EInvalidEntity& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// ---- Searches over HTTP on the fixture catalogue -------------------------------------

class CatalogueSearch : public ::testing::Test {
 protected:
  // Runs once for the suite, so every test shares one loaded module and one listener. The id base,
  // display name and file date are set before OpenListener, so every answer carries them.
  static void SetUpTestSuite() {
    module_ = std::make_unique<TDMcv>();
    module_->LoadCatalogueFile(TEST_DATA_DIR "/search-fixture.xml");
    module_->zIDbase = 2000000;
    module_->zDispName = " ClickView ";
    module_->zFileDT = 42000.5;
    // EnginePort is a global. The result documents' LibID and LocID are its negative, which is why
    // the expected documents below use -16003.
    EnginePort = 16003;
    module_->OpenListener();
  }
  static void TearDownTestSuite() {
    // The module is destroyed before the global port is reset.
    module_.reset();
    EnginePort = 2;
  }

  // The URL uses the port the module reports listening on, not the global EnginePort.
  static testing_http::HttpResult Get(const std::string& target) {
    return httpRequest(localUrl(module_->ListenerPort(), target));
  }
  // Status and content type are checked with EXPECT, so a failed check is reported while the body
  // is still returned for the caller's own checks.
  static std::string Search(const std::string& f, const std::string& q, const std::string& m) {
    auto result = Get("/search?" + Param("F", f) + "&" + Param("Q", q) + "&" + Param("M", m));
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.contentType, "text/xml; charset=utf-8");
    return result.body;
  }

  // Shared by all tests of the suite. A test that changes its settings, as SearchableDefaultsTo...
  // does with zSvr, restores them so that later tests see the fixture's state.
  static std::unique_ptr<TDMcv> module_;
};
std::unique_ptr<TDMcv> CatalogueSearch::module_;

TEST_F(CatalogueSearch, RecordsAreTheRootsChildElements) {
  // An empty F, Q and M selects every record, and the root's count attribute equals the number of
  // resource elements.
  EXPECT_EQ(module_->RecordCount(), 9u);
  std::string body = Search("", "", "");
  EXPECT_EQ(Deweys(body).size(), 9u);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(body.c_str()));
  EXPECT_EQ(doc.document_element().attribute("count").as_int(), 9);
}

TEST_F(CatalogueSearch, QueriesSelectTheExpectedRecords) {
  // Every fixture record in catalogue order. Two records have the dewey CV-0: records without an
  // ID number are shown as id 0.
  const std::vector<std::string> all = {"CV-5", "CV-6", "CV-7",          "CV-8", "CV-9",
                                        "CV-0", "CV-0", "CV-2147483647", "CV-12"};
  struct Case {
    const char* f;
    const char* q;
    const char* m;
    std::vector<std::string> deweys;
  };
  // A non-numeric or empty M behaves as mode 1, "7" matches nothing, and "$2" gives the results of
  // mode 2. Field names are compared without case. A query that splits into no words, such as
  // "&amp;" (decoded to "&", then dropped) or "!!!", returns every record. Q is entity-decoded
  // before splitting, so "&#x41;rt" searches "Art".
  const Case cases[] = {
      {"title", "War", "1", {"CV-5", "CV-6", "CV-8", "CV-9"}},
      {"title", "War", "0", {"CV-5", "CV-8", "CV-9"}},
      {"title", "War", "2", {"CV-5", "CV-6", "CV-7", "CV-8", "CV-9"}},
      {"title", "War", "3", {"CV-6", "CV-8"}},
      {"title", "War", "4", {"CV-8"}},
      {"title", "war", "x", {"CV-5", "CV-6", "CV-8", "CV-9"}},  // not a number: mode 1
      {"title", "war", "", {"CV-5", "CV-6", "CV-8", "CV-9"}},
      {"title", "war", "7", {}},
      {"title", "war", "$2", {"CV-5", "CV-6", "CV-7", "CV-8", "CV-9"}},
      {"notes", "war", "0", {"CV-9"}},  // not "(war)"
      {"notes", "war", "1", {"CV-9"}},  // not "post-war"
      {"notes", "war", "2", {"CV-5", "CV-7", "CV-9"}},
      {"notes", "post-war", "1", {"CV-7"}},
      {"notes", "war -", "2", {"CV-7"}},    // the last word "-" is searched
      {"searchable", "sancient", "2", {}},  // "Warriors" then "Ancient ...": two texts
      {"title", "ancient", "2", {}},        // only in the notes
      {"TITLE", "warriors", "1", {"CV-6"}},
      {"subtitle", "warriors", "1", {"CV-6"}},  // "subtitle," selects titles too
      {"author", "war", "1", {}},
      {"author", "", "1", all},
      {"searchable", "war", "1", {"CV-5", "CV-6", "CV-8", "CV-9"}},
      {"", "war", "0", {"CV-5", "CV-8", "CV-9"}},
      {"subject", "war", "0", {"CV-5", "CV-9"}},
      {"searchable", "war 1914", "1", {"CV-9"}},
      {"title", "\"world war\" 1914", "0", {"CV-9"}},
      {"title", "&amp;", "1", all},
      {"title", "!!!", "1", all},
      {"title", "\"\"", "1", all},
      {"title", "&#x41;rt", "1", {"CV-2147483647"}},
      {"searchable", "&#x41;rt", "1", {"CV-0", "CV-0", "CV-2147483647"}},
      {"title", "first", "1", {"CV-0"}},  // the first of two Title elements
      {"title", "second", "1", {}},
      {"title", "Caf\xC3\xA9", "1", {"CV-0"}},  // "caf": the é is dropped
      {"title", "\"\xC3\xA9t\xC3\xA9\"", "4", {"CV-12"}},
      {"title", "\"\xC3\xA9t\xC3\xA9\"", "1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("F=") + c.f + " Q=" + c.q + " M=" + c.m);
    std::string body = Search(c.f, c.q, c.m);
    EXPECT_EQ(Deweys(body), c.deweys);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(body.c_str()));
    // The count attribute must agree with the number of resources for each query, including the
    // empty results.
    EXPECT_EQ(doc.document_element().attribute("count").as_uint(), c.deweys.size());
  }
}

// The expected document is written by the same value routines, field by field, so only the
// search's choice of values is compared. The id is the base plus the record's id in 32 bits:
// 2000000 + 2147483647 = 2149483647, minus 4294967296, gives -2145483649. The display name is set
// with blanks around it, and the answer shows it without them.
TEST_F(CatalogueSearch, ResultDocumentsMatchTheValueWriters) {
  // Expected documents built through the XML value routines, field by field.
  auto expected = [](const std::string& id, const std::string& gmd, const std::string& dewey,
                     std::vector<std::pair<const char*, std::string>> fields) {
    TXMLDoc doc = XMLnewDoc("root");
    pugi::xml_node root = doc->document_element();
    pugi::xml_node r = root.append_child("resource");
    for (const char* name : {"ID", "CC"}) XMLsetAttr(r, name, id);
    XMLsetAttr(r, "LibID", int32_t{-16003});
    XMLsetAttr(r, "LibMkr", "ClickView");
    XMLsetAttr(r, "LocID", int32_t{-16003});
    XMLsetAttr(r, "LocMkr", "ClickView");
    XMLsetAttr(r, "Status", int32_t{6});
    XMLsetValue(r, "ID", id);
    XMLsetValue(r, "library", int32_t{3});
    XMLsetValue(r, "location", int32_t{3});
    XMLsetValue(r, "gmd", gmd);
    XMLsetValue(r, "dewey", dewey);
    for (const auto& [name, value] : fields) XMLsetValue(r, name, value);
    XMLsetAttr(root, "source", " ClickView ");
    XMLsetAttr(root, "count", int32_t{1});
    XMLsetAttr(root, "dt", 42000.5);
    return WithoutStamp(XMLdocText(doc));
  };
  // base + id wraps around in 32 bits.
  EXPECT_EQ(WithoutStamp(Search("title", "renaissance", "1")),
            expected("-2145483649", "Series", "CV-2147483647",
                     {{"title", "Art of the Renaissance"},
                      {"publisher", ""},
                      {"pubdate", ""},
                      {"notes", "Painting, sculpture & architecture."},
                      {"extent", ""},
                      {"subtitle", ""},
                      {"url", ""},
                      {"subject", "The Arts \xE2\x80\x93 Visual Art"}}));
  // The record with id 5 gives 2000000 + 5 = 2000005 as ID and CC, and CV-5 as dewey.
  EXPECT_EQ(WithoutStamp(Search("title", "game", "1")),
            expected("2000005", "Programme", "CV-5",
                     {{"title", "The War Game"},
                      {"publisher", "Open Learning Films"},
                      {"pubdate", "1965"},
                      {"notes", "A drama about a nuclear attack (war) on Britain."},
                      {"extent", "00:48:00"},
                      {"subtitle", "Yes"},
                      {"url", "https://online.clickview.example/programs/5/the-war-game"},
                      {"subject", "History \xE2\x80\x93 Cold War"}}));
  // A record without ID, with a lower-case Title and blanks around it.
  EXPECT_EQ(WithoutStamp(Search("title", "society", "1")),
            expected("2000000", "Programme", "CV-0",
                     {{"title", "Caf\xC3\xA9 Society"},
                      {"publisher", ""},
                      {"pubdate", ""},
                      {"notes", ""},
                      {"extent", ""},
                      {"subtitle", ""},
                      {"url", ""},
                      {"subject", "Art"}}));
}

TEST_F(CatalogueSearch, RootIsStampedFirstAndCarriesSourceCountAndDate) {
  // Scales the day-based local time to whole seconds, the unit in which the changed attribute is
  // compared.
  auto stamp = [] { return static_cast<int64_t>(std::trunc(platform::nowLocal() * 86400)); };
  int64_t before = stamp();
  std::string body = Search("title", "war", "0");
  int64_t after = stamp();
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(body.c_str()));
  pugi::xml_node root = doc.document_element();
  std::vector<std::string> names;
  for (pugi::xml_attribute a : root.attributes()) names.push_back(a.name());
  // The stamp is the first root attribute, ahead of those the answer writes after its resources.
  EXPECT_EQ(names, (std::vector<std::string>{"changed", "source", "count", "dt"}));
  EXPECT_GE(root.attribute("changed").as_llong(), before);
  EXPECT_LE(root.attribute("changed").as_llong(), after);
  EXPECT_STREQ(root.attribute("source").value(), "ClickView");
  EXPECT_STREQ(root.attribute("count").value(), "3");
  EXPECT_STREQ(root.attribute("dt").value(), "42000.5");
  EXPECT_TRUE(body.starts_with("<?xml")) << body;
  // The answer starts with an XML declaration and uses CR LF line ends.
  EXPECT_NE(body.find("\r\n"), std::string::npos);
}

TEST_F(CatalogueSearch, PathsAndFailures) {
  // The text of an empty "root" document from the same writer, which is the answer to any path
  // other than /search.
  const std::string empty = XMLdocText(XMLnewDoc("root"));
  struct Case {
    const char* target;
    bool searched;  // false: the empty result document
  };
  // The path is compared without case and may carry a query string. A trailing slash, an extra
  // segment or a doubled slash is not a search.
  const Case cases[] = {
      {"/search", true},      {"/SEARCH", true},   {"/Search?q=war", true},
      {"/index.html", false}, {"/search/", false}, {"/x/search", false},
      {"/", false},           {"//search", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto result = Get(c.target);
    EXPECT_EQ(result.status, 200);
    if (c.searched) {
      EXPECT_NE(result.body.find("count="), std::string::npos) << result.body;
    } else {
      EXPECT_EQ(result.body, empty);
    }
  }
  // A malformed entity in Q or F leaves the response empty, and serving goes on.
  for (const char* target :
       {"/search?Q=%26foo", "/search?F=%26&Q=war", "/search?Q=%26%23xD800%3B"}) {
    SCOPED_TRACE(target);
    auto result = Get(target);
    EXPECT_EQ(result.code, CURLE_OK);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, "");
  }
  // A normal search after the failures proves the listener still answers.
  EXPECT_EQ(Deweys(Search("title", "warriors", "1")), std::vector<std::string>{"CV-6"});
}

// A word repeated is searched once, with the same records; a query of more
// words than a search may have is refused as malformed and logged with its
// size; a search nobody waits for gives up.
TEST_F(CatalogueSearch, RepeatedWordsOverlongQueriesAndAbandonedSearches) {
  // Repeats, including ones differing only in case, give the results of the single word.
  EXPECT_EQ(Deweys(Search("title", "war war WAR war", "1")), Deweys(Search("title", "war", "1")));
  std::string words;
  // Exactly kMaxSearchWords words are still accepted. One more word makes the query refused with
  // an empty body.
  for (std::size_t i = 0; i < kMaxSearchWords; ++i) words += "war ";
  EXPECT_EQ(Deweys(Search("title", words, "1")), Deweys(Search("title", "war", "1")));

  std::vector<std::pair<int, std::string>> lines;
  // The capture is cleared before the checks so that later log messages are not written into this
  // test's vector after it is gone.
  AppLog->SetAlertEvent([&](int level, const std::string& msg) { lines.emplace_back(level, msg); });
  const std::string over = words + "war";
  EXPECT_EQ(Search("title", over, "1"), "");
  AppLog->SetAlertEvent(nullptr);
  // With kMaxSearchWords written as N, the refused query has N + 1 words in 4N + 3 bytes: N copies
  // of "war " plus "war".
  const std::string logged = "Search refused: " + std::to_string(kMaxSearchWords + 1) +
                             " words in " + std::to_string(over.size()) + " bytes";
  // The refusal is logged at level 1.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& line) {
    return line.first == 1 && line.second.find(logged) != std::string::npos;
  })) << logged;

  TXMLDoc doc = XMLnewDoc("ClickView");
  for (int i = 0; i < 100000; ++i)
    doc->document_element().append_child("P").append_child("Title").text().set("war");
  // 100000 titles "war", searched in mode 2 for "WAR" and "A", which both occur in each title.
  const auto catalogue = CatalogueFromDoc(doc);
  TSearch s;
  s.M = 2;
  s.InTitle = true;
  s.Words = {"WAR", "A"};
  EXPECT_EQ(MatchRows(s, *catalogue, nullptr).size(), 100000u);
  int asked = 0;
  // Returns false on the first call and true afterwards. The scan must therefore consult Abandoned
  // more than once over these records to end with ESearchAbandoned.
  s.Abandoned = [&] { return ++asked > 1; };
  EXPECT_THROW(MatchRows(s, *catalogue, nullptr), ESearchAbandoned);
}

TEST_F(CatalogueSearch, TracesTheRequestAndLogsThePath) {
  std::vector<std::pair<int, std::string>> lines;
  AppLog->SetAlertEvent([&](int level, const std::string& msg) { lines.emplace_back(level, msg); });
  AppLog->TraceOn();
  platform::HttpResponse response;
  platform::HttpRequest request = SearchRequest("Title", "War", "0");
  request.peerIP = "10.1.2.3";
  request.params.emplace_back("b", "\xC3\xA9x");
  module_->HTTPsvrCommandGet(request, response);
  AppLog->TraceOff();
  AppLog->SetAlertEvent(nullptr);

  // Eight fixed lines, then a closing line with a number in braces, then a separator of four
  // blanks and 43 dashes. The query and the field are shown in lower case, and the level 2 line is
  // the path without its slash.
  ASSERT_EQ(lines.size(), 10u);
  const std::vector<std::pair<int, std::string>> expected = {
      {99, ">>> GET: 10.1.2.3"},
      {99, "    /search"},
      {2, "search"},
      {99, "    SEARCH : Q : war -IN- title"},
      {99, "             M : 0"},
      {99, "             B : \xC3\xA9"},
      {99, "     ---> 3"},
      {99, "     ---> 3"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << i;
  EXPECT_TRUE(std::regex_match(lines[8].second, std::regex("<<< GET: 10\\.1\\.2\\.3 \\{[0-9]+\\}")))
      << lines[8].second;
  EXPECT_EQ(lines[9].second, "    " + std::string(43, '-'));
}

// Carriage returns, line feeds and other control bytes from the request are written as escapes
// such as \r, \n and \x13. Each message thus stays one captured line, and the text cannot start a
// line of its own.
TEST_F(CatalogueSearch, RequestTextCannotForgeLogLines) {
  std::vector<std::pair<int, std::string>> lines;
  AppLog->SetAlertEvent([&](int level, const std::string& msg) { lines.emplace_back(level, msg); });
  AppLog->TraceOn();
  platform::HttpResponse response;
  platform::HttpRequest request =
      SearchRequest("Title", "War\r\n2026 01 01 00:00:00.000  forged", "0");
  module_->HTTPsvrCommandGet(request, response);
  request.path =
      "/other\n\x13"
      "forged";
  module_->HTTPsvrCommandGet(request, response);
  AppLog->TraceOff();
  AppLog->SetAlertEvent(nullptr);

  // The search request gives 10 lines, as in the previous test, and the non-search path gives 5.
  // The escaped path shows at index 11, and at index 12 as the level 2 line without the slash.
  ASSERT_EQ(lines.size(), 15u);  // one line per message: nothing split
  EXPECT_EQ(lines[3].second,
            "    SEARCH : Q : war\\r\\n2026 01 01 00:00:00.000  forged -IN- title");
  EXPECT_EQ(lines[11].second, "    /other\\n\\x13forged");
  EXPECT_EQ(lines[12], (std::pair<int, std::string>{2, "other\\n\\x13forged"}));
}

TEST_F(CatalogueSearch, SearchableDefaultsToTheServerListUnchanged) {
  // Entries of the server list are compared as written, so "Title" selects no field and only notes
  // are searched. F=searchable and an empty F both use this list.
  module_->zSvr.Searchable.setCommaText(
      "Title,notes");  // "Title" is not lower-cased: it selects nothing
  EXPECT_EQ(Deweys(Search("searchable", "warriors", "1")), std::vector<std::string>{});
  EXPECT_EQ(Deweys(Search("", "nuclear", "1")), std::vector<std::string>{"CV-5"});
  // Restores the default server settings for later tests of the shared module. An empty F then
  // searches titles again.
  module_->zSvr = TSvrSearchInfo{};
  EXPECT_EQ(Deweys(Search("", "warriors", "1")), std::vector<std::string>{"CV-6"});
}

TEST_F(CatalogueSearch, ConcurrentSearchesGiveTheSequentialResults) {
  const std::vector<std::string> targets = {
      "/search?F=title&Q=war&M=1",       "/search?Q=art&M=1",
      "/search?F=notes&Q=war&M=2",       "/search",
      "/search?F=title&Q=%26foo",        "/index.html",
      "/search?F=subject&Q=history&M=0", "/search?Q=%22world+war%22+1914&M=0",
  };
  std::vector<std::string> sequential;
  // Answers fetched one at a time, without stamps, are the reference for the threads below.
  for (const auto& t : targets) sequential.push_back(WithoutStamp(Get(t).body));

  std::vector<std::future<bool>> workers;
  for (int w = 0; w < 8; ++w) {
    workers.push_back(std::async(std::launch::async, [&, w] {
      bool same = true;
      for (int round = 0; round < 10; ++round) {
        // Each worker starts at a different target and walks the list. Worker 3 in round 6 asks
        // for target (3 + 6) % 8 = 1.
        std::size_t i = static_cast<std::size_t>(w + round) % targets.size();
        same = same && WithoutStamp(Get(targets[i]).body) == sequential[i];
      }
      return same;
    }));
  }
  // A worker reports false if any of its ten answers differs from the reference answer.
  for (auto& w : workers) EXPECT_TRUE(w.get());
}

// Values with every character the document writer treats specially, in
// element text and in attributes: the result's bytes are those of the same
// document built node by node and written by the document writer.
TEST(SearchResultText, IsTheDocumentWritersTextForAnyCharacters) {
  // Holds the characters that need escaping or are disallowed in XML, CR/LF line ends, control
  // bytes and a multi-byte character, placed in element text and, through the display name, in
  // attributes.
  const std::string specials = "a&b<c>d\"e'f\tg\rh\ni\r\nj\x01k\x1Fl\xC3\xA9m ]]> ?>";
  TXMLDoc catalogue = XMLnewDoc("ClickView");
  pugi::xml_node record = catalogue->document_element().append_child("Programme");
  record.append_child("ID").text().set(7);
  record.append_child("Title").text().set(("Zebra " + specials).c_str());
  record.append_child("Description").text().set(specials.c_str());
  record.append_child("Publisher").text().set("\n\r\n");  // line ends only: trimmed away
  TDMcv module;
  module.LoadCatalogue(catalogue);
  module.zDispName = " Tab\tQuote\" <&> ";
  module.zFileDT = 42000.25;

  platform::HttpRequest request;
  request.path = "/search";
  request.params = {{"F", "title"}, {"Q", "zebra"}, {"M", "1"}};
  platform::HttpResponse response;
  module.HTTPsvrCommandGet(request, response);

  TXMLDoc expected = XMLnewDoc("root");
  pugi::xml_node root = expected->document_element();
  pugi::xml_node r = root.append_child("resource");
  // The ids are those of the record with ID 7. LibID is the negative of whatever EnginePort holds
  // when this test runs.
  const std::string id = "7", libID = std::to_string(-static_cast<int32_t>(EnginePort));
  const std::string name = "Tab\tQuote\" <&>";
  for (const auto& [attribute, value] :
       std::vector<std::pair<const char*, std::string>>{{"ID", id},
                                                        {"CC", id},
                                                        {"LibID", libID},
                                                        {"LibMkr", name},
                                                        {"LocID", libID},
                                                        {"LocMkr", name},
                                                        {"Status", "6"}})
    r.append_attribute(attribute).set_value(value.c_str());
  // Control characters XML does not allow are left out of the values.
  std::string allowed = std::string(platform::trimView(specials));
  // \x01 and \x1F are not allowed in XML text, so the answer omits them from the values.
  std::erase_if(allowed, [](char c) { return c == '\x01' || c == '\x1F'; });
  const std::string title = "Zebra " + allowed;
  const std::string notes = allowed;
  for (const auto& [element, value] :
       std::vector<std::pair<const char*, std::string>>{{"ID", id},
                                                        {"library", "3"},
                                                        {"location", "3"},
                                                        {"gmd", "Programme"},
                                                        {"dewey", "CV-7"},
                                                        {"title", title},
                                                        {"publisher", ""},
                                                        {"pubdate", ""},
                                                        {"notes", notes},
                                                        {"extent", ""},
                                                        {"subtitle", ""},
                                                        {"url", ""},
                                                        {"subject", ""}}) {
    pugi::xml_node child = r.append_child(element);
    // Empty values become empty elements without a text node, as the answer writes publisher, url
    // and the other unset fields.
    if (!value.empty()) child.append_child(pugi::node_pcdata).set_value(value.c_str());
  }
  // Root attributes are added after the resource, in the order the answer writes them.
  XMLsetAttr(root, "source", module.zDispName);
  XMLsetAttr(root, "count", int32_t{1});
  XMLsetAttr(root, "dt", 42000.25);
  EXPECT_EQ(response.bodyText(), XMLdocText(expected));
}

// The answer is sized before it is written and comes out the same whatever
// the size of the pieces asked for, for values with every character the
// writer treats specially.
TEST(SearchResultText, StreamsInAnyPieceSizeWithItsSizeKnownFirst) {
  // The embedded NUL survives in this string thanks to the s suffix. The .c_str() calls below pass
  // only the bytes before it to the catalogue.
  const std::vector<std::string> values = {
      "plain",       "a&b<c>d\"e'f", "line\nend",  "cr\r\nlf",    "cr\r\r\nlf", "\nlead",
      "tab\tinside", "x\xC3\xA9y",   "]]> and ?>", "nul\0after"s, "",           "  trimmed  "};
  TXMLDoc catalogue = XMLnewDoc("ClickView");
  int id = -3;
  for (const std::string& value : values) {
    pugi::xml_node record = catalogue->document_element().append_child("Programme");
    record.append_child("ID").text().set(id++ * 1000000000);
    record.append_child("Title").text().set(("Zebra " + value).c_str());
    for (const char* name :
         {"Description", "Subject", "Publisher", "Date", "Duration", "Subtitles", "WebStartURL"})
      record.append_child(name).text().set(value.c_str());
  }
  TDMcv module;
  module.LoadCatalogue(catalogue);
  // With a base this large, base + id passes the 32-bit range, so the streamed ids cover the
  // wrap-around.
  module.zIDbase = 2000000000;  // base + id wraps around
  for (const char* name : {"", " Tab\tQuote\" <&>\n ", "ClickView"}) {
    SCOPED_TRACE(name);
    module.zDispName = name;
    for (const char* query : {"zebra", "nothing"}) {
      platform::HttpRequest request = SearchRequest("title", query, "1");
      platform::HttpResponse whole;
      module.HTTPsvrCommandGet(request, whole);
      // The body source must report its size before any byte is read, and that size must equal the
      // length of the text it produces.
      ASSERT_TRUE(whole.bodySource);
      const uint64_t size = whole.bodySource->size();
      const std::string text = whole.bodyText();
      EXPECT_EQ(text.size(), size);
      pugi::xml_document doc;
      EXPECT_TRUE(doc.load_string(text.c_str())) << text;
      // Pieces smaller than any resource, about one, and a few at once.
      for (std::size_t piece : {7, 300, 700, 2000}) {
        SCOPED_TRACE(piece);
        platform::HttpResponse pieces;
        module.HTTPsvrCommandGet(request, pieces);
        ASSERT_TRUE(pieces.bodySource);
        std::string streamed;
        std::vector<char> buffer(piece);
        for (std::size_t n; (n = pieces.bodySource->read(buffer.data(), piece)) > 0;) {
          ASSERT_LE(n, piece);
          streamed.append(buffer.data(), n);
        }
        EXPECT_EQ(streamed, text);
      }
    }
  }
}

// Values are kept escaped when any byte needs it, wherever it stands.
TEST(SearchResultText, PlainTextTellsEveryByteThatNeedsEscaping) {
  // Tab, CR, quotes, slash and multi-byte UTF-8 count as plain text. LF does not, which is why the
  // checks below use "\n" but not "\r".
  const std::string plain = "Zebra \xC3\xA9t\xC3\xA9 \t\r'\"/]?! 0123456789";
  EXPECT_TRUE(IsPlainText(plain));
  EXPECT_TRUE(IsPlainText(""));
  for (char special : {'&', '<', '>', '\n', '\x01', '\x1F', '\0'}) {
    // Each special byte is tried at every position, so a check that skips part of the text fails
    // for some position.
    for (std::size_t at = 0; at < plain.size(); ++at) {
      std::string text = plain;
      text[at] = special;
      EXPECT_FALSE(IsPlainText(text)) << int(special) << " at " << at;
    }
  }
}

// A value is cleaned of what XML does not allow and escaped wherever in it
// the byte that calls for it stands.
TEST(SearchResultText, ValuesAreCleanedAndEscapedWhereverTheBytesStand) {
  // Each entry pairs the inserted bytes with what must remain of them in the answer's title: the
  // same bytes, or nothing when they are dropped.
  const std::string base = "Zebra abcdefghijklmnop";
  struct Special {
    std::string bytes, kept;
  } specials[] = {{"&", "&"},
                  {"<", "<"},
                  {">", ">"},
                  {"\x01", ""},
                  {"\xED\xA0\x80", ""},
                  {"\xEF\xBF\xBE", ""},
                  {"\xEF\xBC\xA1", "\xEF\xBC\xA1"}};
  for (const Special& special : specials) {
    // Insertion starts at 6, after "Zebra ", so the first word stays intact for the mode 1 query.
    // The last position, base.size(), appends the bytes at the end.
    for (std::size_t at = 6; at <= base.size(); ++at) {
      TXMLDoc catalogue = XMLnewDoc("ClickView");
      pugi::xml_node record = catalogue->document_element().append_child("Programme");
      record.append_child("ID").text().set(1);
      record.append_child("Title").text().set(
          (base.substr(0, at) + special.bytes + base.substr(at)).c_str());
      TDMcv module;
      module.LoadCatalogue(catalogue);
      platform::HttpRequest request;
      request.path = "/search";
      request.params = {{"F", "title"}, {"Q", "zebra"}, {"M", "1"}};
      platform::HttpResponse response;
      module.HTTPsvrCommandGet(request, response);
      pugi::xml_document answer;
      // For every insertion point, the answer must parse as XML before its title is compared.
      ASSERT_TRUE(answer.load_string(response.bodyText().c_str())) << at;
      EXPECT_EQ(answer.document_element().child("resource").child("title").text().get(),
                base.substr(0, at) + special.kept + base.substr(at))
          << int(static_cast<unsigned char>(special.bytes[0])) << " at " << at;
    }
  }
}
