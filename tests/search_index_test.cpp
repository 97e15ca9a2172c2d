// The catalogue's index narrows each query word to the records worth
// comparing; the search through it gives the same records as a scan.
#include <gtest/gtest.h>

#include <set>

#include "QX8_ClickView_Catalogue.h"
#include "QX8_ClickView_Index.h"
#include "QX8_ClickView_Search.h"
#include "Text.h"
#include "qcXMLutils.h"

namespace {

class SearchIndex : public ::testing::Test {
 protected:
  void SetUp() override { qcXMLutilsInit(); }
  void TearDown() override { qcXMLutilsFinal(); }
};

TSearch SearchFor(const std::string& word, int mode, const std::string& fields) {
  TSearch s;
  s.M = mode;
  s.InTitle = fields.find('t') != std::string::npos;
  s.InNotes = fields.find('n') != std::string::npos;
  s.InSubject = fields.find('s') != std::string::npos;
  s.Words = {platform::upperAscii(platform::trim(word))};
  return s;
}

std::shared_ptr<const TCatalogue> Load(const char* xml) {
  return CatalogueFromDoc(XMLloadDoc(xml));
}

TEST_F(SearchIndex, NarrowsWordsAndPhrasesAndAgreesWithTheScan) {
  auto catalogue = Load(
      "<c>"
      "<P><Title>The War Game</Title><Description>A film about war</Description>"
      "<Subject>History</Subject></P>"
      "<P><Title>Warriors</Title><Description>Postwar Europe</Description>"
      "<Subject>World War II</Subject></P>"
      "<P><Title>Gallipoli</Title><Description>ANZAC  landing, 1915</Description>"
      "<Subject>History; War</Subject></P>"
      "<P><Title>war</Title></P>"
      "<P><Title>Fish &amp; Chips &lt;b&gt;</Title></P>"
      "</c>");
  const TCatalogueIndex index(*catalogue);
  struct Case {
    std::string word;
    int mode;
    std::string fields;  // t title, n notes, s subject
    std::vector<uint32_t> records;
  } cases[] = {
      {"war", 0, "tns", {0, 1, 2, 3}},
      {"war", 0, "t", {0, 3}},
      {"war", 0, "s", {1, 2}},
      {"war", 1, "t", {0, 1, 3}},
      {"war", 2, "n", {0, 1}},
      {"STWA", 2, "tns", {1}},
      {"war", 3, "tns", {1, 3}},
      {"war game", 0, "t", {0}},
      {"e war g", 2, "t", {0}},
      {"anzac  landing,", 0, "n", {2}},
      {"zac  land", 2, "n", {2}},
      {"history; war", 3, "s", {2}},
      {"world war ii", 1, "tns", {1}},
      {"war world", 2, "tns", {}},
      {"915", 1, "n", {}},
      {"915", 2, "n", {2}},
      {"nothing", 2, "tns", {}},
      // Compared as read, not as an answer escapes them.
      {"&", 0, "t", {4}},
      {"<b>", 1, "t", {4}},
      {"amp", 2, "t", {}},
  };
  for (const Case& c : cases) {
    const TSearch s = SearchFor(c.word, c.mode, c.fields);
    const bool searched[3] = {s.InTitle, s.InNotes, s.InSubject};
    EXPECT_TRUE(index.Candidates(s.Words[0], c.mode, searched, 100).has_value()) << c.word;
    EXPECT_EQ(MatchRows(s, *catalogue, &index), c.records) << c.word << " M" << c.mode;
    EXPECT_EQ(MatchRows(s, *catalogue, nullptr), c.records) << c.word << " M" << c.mode;
  }
  // Whole texts compared with folding beyond ASCII are left to the scan, as
  // is a word found in more texts than the caller will look at.
  const bool all[3] = {true, true, true};
  EXPECT_FALSE(index.Candidates("WAR", 4, all, 100).has_value());
  EXPECT_FALSE(index.Candidates("WAR", 0, all, 2).has_value());
  EXPECT_TRUE(index.Candidates("WAR", 0, all, 5).has_value());
  // A build whose owner is going gives up.
  const std::atomic<bool> stop = true;
  EXPECT_THROW(TCatalogueIndex(*catalogue, &stop), EIndexStopped);
}

// Every word of a catalogue with irregular records, its beginnings, its
// middles and pairs with the next word, in every mode and field selection:
// the index narrows where it can and never loses a record the scan finds.
TEST_F(SearchIndex, EveryWordOfACatalogueGivesTheScansRecords) {
  auto catalogue = CatalogueFromDoc(XMLloadFile(TEST_DATA_DIR "/catalogue-quirks.xml"));
  const TCatalogueIndex index(*catalogue);
  ASSERT_GT(index.WordCount(), 100u);
  std::set<std::string> words;
  std::string previous;
  for (std::size_t i = 0; i < catalogue->Records.size(); ++i) {
    const TMatchRow row = catalogue->Row(i);
    for (std::string_view text : {row.Title, row.Description, row.Subject}) {
      for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string word(text.substr(at, end - at));
        if (!word.empty()) {
          words.insert(word);
          words.insert(word.substr(0, 2));
          if (word.size() > 3) words.insert(word.substr(1, word.size() - 2));
          if (!previous.empty()) words.insert(previous + " " + word);
          previous = word;
        }
        at = end + 1;
      }
    }
  }
  std::size_t narrowed = 0, tried = 0;
  for (const std::string& word : words) {
    for (int mode = 0; mode <= 4; ++mode) {
      for (const char* fields : {"tns", "t", "ns"}) {
        const TSearch s = SearchFor(word, mode, fields);
        ASSERT_EQ(MatchRows(s, *catalogue, &index), MatchRows(s, *catalogue, nullptr))
            << word << " M" << mode << " " << fields;
        const bool searched[3] = {s.InTitle, s.InNotes, s.InSubject};
        ++tried;
        if (index.Candidates(s.Words[0], mode, searched, SIZE_MAX)) ++narrowed;
      }
    }
  }
  EXPECT_GE(narrowed * 5, tried * 4);  // all but mode 4
}

}  // namespace
