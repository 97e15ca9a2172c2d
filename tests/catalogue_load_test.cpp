// Loading the catalogue from its data file: the file is parsed in place and
// most values stay in its bytes, yet every value must be the one the value
// routines read from the document, whatever the encoding, and a file that
// fails to load must leave the catalogue that serves untouched.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include "QX8_ClickView_DM.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "Utf16.h"
#include "qcXMLutils.h"

namespace {

class CatalogueLoad : public ::testing::Test {
 protected:
  void SetUp() override { qcXMLutilsInit(); }
  void TearDown() override { qcXMLutilsFinal(); }

  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.file(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  TempDir dir_;
};

// Records with what the value routines make of irregular text: text at the
// root, runs split by comments and elements, CDATA, entities, line ends,
// repeated and differently cased names, blanks, empty elements.
const char* const kOddCatalogue =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<ClickView count=\"3\">stray text<!-- c --><Programme>\n"
    "  <ID> 12 </ID><id>99</id>\n"
    "  <Title>Part<!-- split -->Two &amp; <![CDATA[<b>Three</b>]]></Title>\n"
    "  <TITLE>Not this one</TITLE>\n"
    "  <description>  Line one\r\nline two\rthree&#10;  </description>\n"
    "  <Subject><![CDATA[]]>Caf\xC3\xA9 &#233;t&#xE9; war</Subject>\n"
    "  <Publisher/>\n"
    "  <Date>2001<x>inner</x>-02</Date>\n"
    "  <Duration>  </Duration>\n"
    "  <Subtitles>Yes</Subtitles>\n"
    "  <WebStartURL>https://x.example/?a=1&amp;b=2</WebStartURL>\n"
    "</Programme>\n"
    "<?pi data?>\n"
    "<Episode><Title>Solo war</Title></Episode>\n"
    "<Empty/>\n"
    "</ClickView>\n";

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string Utf16LE(const std::string& utf8) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : platform::utf8ToUtf16(utf8))
    bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  return bytes;
}

std::string Respond(TDMcv& module, const std::string& f, const std::string& q,
                    const std::string& m) {
  platform::HttpRequest request;
  request.path = "/search";
  request.params = {{"F", f}, {"Q", q}, {"M", m}};
  platform::HttpResponse response;
  module.HTTPsvrCommandGet(request, response);
  // The stamp and the file time differ between loads of the same records.
  return std::regex_replace(response.bodyText(), std::regex(" (changed|dt)=\"[^\"]*\""), "");
}

// Every record in full, and searches that compare the upper-cased texts.
std::vector<std::string> Responses(TDMcv& module) {
  std::vector<std::string> out = {Respond(module, "searchable", "", "1")};
  for (const char* q : {"war", "parttwo", "three", "line", "caf", "x", "solo war"})
    for (const char* m : {"0", "1", "2", "3", "4"})
      out.push_back(Respond(module, "searchable", q, m));
  return out;
}

TEST_F(CatalogueLoad, FileGivesTheValuesOfTheDocument) {
  const std::string odd = kOddCatalogue;
  const std::string latin1 = ReplaceAll(ReplaceAll(odd, "UTF-8", "ISO-8859-1"), "\xC3\xA9", "\xE9");
  // The root's nodes count comments and processing instructions too; only
  // elements are records.
  const struct {
    const char* name;
    std::string bytes;
    std::size_t rootNodes;
  } files[] = {
      {"odd.xml", odd, 6},
      {"utf16.xml", Utf16LE(odd), 6},
      {"latin1.xml", latin1, 6},
      {"quirks.xml", ReadFile(TEST_DATA_DIR "/catalogue-quirks.xml"), 204},
  };
  for (const auto& [name, bytes, rootNodes] : files) {
    SCOPED_TRACE(name);
    const std::string path = Write(name, bytes);
    TDMcv fromFile, fromDocument;
    fromFile.LoadCatalogueFile(path);
    fromDocument.LoadCatalogue(XMLloadFile(path));
    ASSERT_GT(fromFile.RecordCount(), 2u);
    EXPECT_EQ(fromFile.RecordCount(), fromDocument.RecordCount());
    EXPECT_EQ(fromFile.RootName(), fromDocument.RootName());
    EXPECT_EQ(fromFile.RootNodeCount(), rootNodes);
    EXPECT_EQ(Responses(fromFile), Responses(fromDocument));
  }
  TDMcv module;
  module.LoadCatalogueFile(Write("odd.xml", odd));
  EXPECT_EQ(module.RecordCount(), 3u);  // two records and the empty one
  const std::string all = Respond(module, "title", "parttwo", "1");
  EXPECT_NE(all.find("<title>PartTwo &amp; &lt;b&gt;Three&lt;/b&gt;</title>"), std::string::npos)
      << all;
  EXPECT_NE(all.find("<ID>12</ID>"), std::string::npos) << all;
  EXPECT_NE(all.find("<pubdate>2001-02</pubdate>"), std::string::npos) << all;
}

TEST_F(CatalogueLoad, FailureKeepsTheCatalogueThatServes) {
  TDMcv module;
  module.LoadCatalogueFile(Write("odd.xml", kOddCatalogue));
  const std::vector<std::string> before = Responses(module);
  const std::string truncated = std::string(kOddCatalogue).substr(0, 200);
  const std::pair<std::string, std::string> failures[] = {
      {dir_.file("missing.xml"), "missing.xml: Invalid XML: File was not found at offset 0"},
      {dir_.path().string(), ": Invalid XML: Error reading from file/stream"},
      {Write("truncated.xml", truncated), "truncated.xml: Invalid XML: "},
      {Write("empty.xml", ""), "empty.xml: Invalid XML: No document element found"},
  };
  for (const auto& [path, message] : failures) {
    try {
      module.LoadCatalogueFile(path);
      ADD_FAILURE() << "no error for " << path;
    } catch (const EXMLError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
    EXPECT_EQ(module.RecordCount(), 3u);
    EXPECT_EQ(Responses(module), before);
  }
}

// A new catalogue is loaded while searches run: each search answers from the
// old one or the new one, whole.
TEST_F(CatalogueLoad, LoadsBesideSearches) {
  const std::string odd = Write("odd.xml", kOddCatalogue);
  const std::string quirks = TEST_DATA_DIR "/catalogue-quirks.xml";
  TDMcv module;
  module.LoadCatalogueFile(quirks);
  const std::string fromQuirks = Respond(module, "searchable", "war", "1");
  module.LoadCatalogueFile(odd);
  const std::string fromOdd = Respond(module, "searchable", "war", "1");
  ASSERT_NE(fromQuirks, fromOdd);

  std::atomic<bool> loading = true;
  std::thread loader([&] {
    for (int i = 0; i < 6; ++i) module.LoadCatalogueFile(i % 2 == 0 ? quirks : odd);
    loading = false;
  });
  int searches = 0;
  while (loading || searches == 0) {
    const std::string got = Respond(module, "searchable", "war", "1");
    ASSERT_TRUE(got == fromQuirks || got == fromOdd) << got.substr(0, 300);
    ++searches;
  }
  loader.join();
  EXPECT_EQ(Respond(module, "searchable", "war", "1"), fromOdd);
}

}  // namespace
