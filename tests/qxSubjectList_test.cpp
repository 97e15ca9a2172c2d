/*
 * Tests TSubjectList, a thesaurus of headings indexed by position, where each heading can carry
 * also (a), wide (w) and narrow (n) references and see terms (e). Headings enter through
 * AddSubject and the Add* methods, or through LoadFromFile and LoadFromAusMARC. They leave through
 * Search, which writes one element per heading, reference or see term under a given node. Entries
 * flattens that node into one line, and Dump searches for "*", so whole lists can be compared as
 * strings. SaveToFile and LoadFromFile must reproduce that dump, and bad input of any kind must
 * still leave a list that saves and loads.
 */
#include "qxSubjectList.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "TempDir.h"
#include "qcLog.h"
#include "qcXMLutils.h"

namespace {

class SubjectList : public ::testing::Test {
 protected:
  void SetUp() override { qcXMLutilsInit(); }
  void TearDown() override { qcXMLutilsFinal(); }

  void WriteFile(const std::string& path, const std::string& text) {
    // Binary mode keeps \r\n and NUL bytes exactly as the tests spell them.
    std::ofstream(path, std::ios::binary) << text;
  }
};

// The search result as one line: "name:heading" per entry, joined by "|".
// Checks that each entry's kind matches its name.
std::string Entries(pugi::xml_node results) {
  // These are the numeric kinds each element must carry in its k attribute, keyed by element name.
  // Any other element name fails the test.
  static const std::map<std::string, int> kinds = {
      {"s", 2}, {"a", 4}, {"w", 6}, {"n", 7}, {"e", 5}};
  std::string text;
  for (pugi::xml_node e : results.children()) {
    const auto kind = kinds.find(e.name());
    if (kind == kinds.end() || e.attribute("k").as_int() != kind->second)
      ADD_FAILURE() << "entry " << e.name() << " k=" << e.attribute("k").value();
    // For a see entry the s attribute holds the heading it points to, not the see term itself.
    text += std::string(text.empty() ? "" : "|") + e.name() + ":" + e.attribute("s").value();
  }
  return text;
}

// Every heading with its references, then every see term's target.
std::string Dump(const TSubjectList& list) {
  TXMLDoc doc = XMLnewDoc("r");
  // A max of 0 still lists everything here, while "car" with 0 yields nothing in the Search test,
  // so the wildcard ignores the limit.
  list.Search("*", doc->document_element(), 0);
  return Entries(doc->document_element());
}

TEST_F(SubjectList, AddingHeadings) {
  TSubjectList t("SCIS");
  EXPECT_EQ(t.Name(), "SCIS");
  // Headings are trimmed and matched case-insensitively, so these three calls return id 0 and keep
  // the first spelling.
  EXPECT_EQ(t.AddSubject("  Maths \t"), 0);
  EXPECT_EQ(t.AddSubject("MATHS"), 0);
  EXPECT_EQ(t.AddSubject("maths"), 0);
  EXPECT_EQ(t.AddSubject("Music"), 1);
  // Whitespace alone is refused with -1 and adds nothing.
  EXPECT_EQ(t.AddSubject(" \r\n"), -1);
  EXPECT_EQ(t.Count(), 2);
  EXPECT_EQ(t.SubByID(0), "Maths");
  // Ids below 0 or at or past Count give an empty string rather than failing.
  for (int id : {-1, 2, 100}) EXPECT_EQ(t.SubByID(id), "") << id;
  t.Clear();
  EXPECT_EQ(t.Count(), 0);
  // Clear restarts numbering, so the next heading is id 0 again.
  EXPECT_EQ(t.AddSubject("Music"), 0);
}

TEST_F(SubjectList, AddingReferences) {
  TSubjectList t("SCIS");
  const int cars = t.AddSubject("Cars");
  EXPECT_FALSE(t.AddAlso(cars, "  "));
  // The call fails on the bad source id but still adds its target as heading 1. AddWide with 57
  // likewise adds Chemistry, which brings the count to 3.
  EXPECT_FALSE(t.AddAlso(-1, "Physics"));
  EXPECT_EQ(t.SubByID(1), "Physics");  // added all the same
  EXPECT_FALSE(t.AddWide(57, "Chemistry"));
  EXPECT_EQ(t.Count(), 3);
  EXPECT_TRUE(t.AddAlso(cars, "Transport"));
  EXPECT_TRUE(t.AddAlso(cars, "TRANSPORT"));  // one entry only
  EXPECT_TRUE(t.AddWide(cars, "Vehicles"));
  EXPECT_TRUE(t.AddNarrow(cars, "Sports cars"));
  EXPECT_FALSE(t.AddSee(cars, " "));
  EXPECT_TRUE(t.AddSee(cars, " automobiles "));
  EXPECT_TRUE(t.AddSee(99, "Nowhere"));  // kept, but names no heading
  // Headings appear by id, each followed by its references, then the see terms. Transport,
  // Vehicles and Sports cars become headings 3 to 5, and the see term for 99 names no heading, so
  // it is not shown.
  EXPECT_EQ(Dump(t),
            "s:Cars|a:Transport|w:Vehicles|n:Sports cars|s:Physics|s:Chemistry|s:Transport|"
            "s:Vehicles|s:Sports cars|e:Cars");
  TXMLDoc doc = XMLnewDoc("r");
  t.Search("AUTOMOBILES", doc->document_element(), 5);
  EXPECT_EQ(Entries(doc->document_element()), "e:Cars");  // the term was stored upper case
}

TEST_F(SubjectList, Search) {
  TSubjectList t("SCIS");
  const int cars = t.AddSubject("Cars");
  t.AddAlso(cars, "Transport");
  t.AddWide(cars, "Vehicles");
  t.AddNarrow(cars, "Sports cars");
  t.AddSubject("Car racing");
  const int boats = t.AddSubject("Boats");
  t.AddSee(cars, "Automobiles");
  t.AddSee(boats, "Ships");
  const std::string carsEntries = "s:Cars|a:Transport|w:Vehicles|n:Sports cars";

  // s is the term Search stores on the results node, trimmed and upper-cased. The limit counts
  // matching headings and see terms, while a matched heading's references come along free. For "s"
  // with 6: Cars, Transport, Vehicles, Sports cars and Boats make five, e:Cars makes six, and
  // e:Boats is cut.
  struct Case {
    const char* term;
    int max;
    const char* s;
    std::string entries;
  } cases[] = {
      {"*", 1, "*",
       carsEntries + "|s:Transport|s:Vehicles|s:Sports cars|s:Car racing|s:Boats|e:Cars|e:Boats"},
      {" car ", 1, "CAR", carsEntries},
      {"car", 2, "CAR", carsEntries + "|s:Sports cars"},
      {"car", 10, "CAR", carsEntries + "|s:Sports cars|s:Car racing"},
      {"auto", 5, "AUTO", "e:Cars"},
      {"s", 6, "S", carsEntries + "|s:Transport|s:Vehicles|s:Sports cars|s:Boats|e:Cars"},
      {"boat", 1, "BOAT", "s:Boats"},
      {"car", 0, "CAR", ""},
      {"zebra", 5, "ZEBRA", ""},
      {"  ", 5, "", ""},
  };
  for (const Case& c : cases) {
    // Each search starts from a node holding a stale attribute and child, which Search must clear
    // before writing.
    TXMLDoc doc = XMLloadDoc(R"(<r old="1"><s k="2" s="stale"/></r>)");
    pugi::xml_node results = doc->document_element();
    t.Search(c.term, results, c.max);
    EXPECT_EQ(Entries(results), c.entries) << c.term << " " << c.max;
    EXPECT_STREQ(results.attribute("s").value(), c.s) << c.term;
    EXPECT_FALSE(results.attribute("old")) << c.term;
  }
  // A null results node throws EXMLError.
  EXPECT_THROW(t.Search("car", pugi::xml_node(), 5), EXMLError);
}

TEST_F(SubjectList, FileName) {
  TempDir dir;
  TSubjectList t("SCIS");
  // A folder argument gets the list name plus .qxd, and a file argument is used as given.
  EXPECT_EQ(t.FileName(dir.path().string()), dir.file("SCIS.qxd"));
  EXPECT_EQ(t.FileName(dir.file("mine.xml")), dir.file("mine.xml"));
}

TEST_F(SubjectList, SaveThenLoadKeepsEveryHeadingAndReference) {
  TempDir dir;
  TSubjectList t("SCIS");
  const int animals = t.AddSubject("Animals");
  t.AddNarrow(animals, "Birds");
  // Id 1 is Birds, created by the AddNarrow call above, and id 2 is Zoology, created by the next
  // line.
  t.AddWide(1, "Animals");  // a reference to the first heading
  t.AddAlso(1, "Zoology");
  t.AddAlso(2, "Animals");
  t.AddSee(animals, "Fauna");
  t.AddSee(1, "Aves");
  const std::string saved = Dump(t);
  ASSERT_EQ(saved,
            "s:Animals|n:Birds|s:Birds|a:Zoology|w:Animals|s:Zoology|a:Animals|e:Animals|e:Birds");

  EXPECT_EQ(t.SaveToFile(dir.path().string()), dir.file("SCIS.qxd"));
  TXMLDoc file = XMLloadFile(dir.file("SCIS.qxd"));
  pugi::xml_node first = file->document_element().first_child();
  EXPECT_STREQ(first.attribute("i").value(), "1");  // identifiers count from 1 in the file
  // n lists references by file identifier, so Birds at position 1 is written as 2.
  EXPECT_STREQ(first.attribute("n").value(), "2");

  TSubjectList back("SCIS");
  // The leftover heading must vanish, showing that loading replaces the list.
  back.AddSubject("left over");
  EXPECT_EQ(back.LoadFromFile(dir.path().string()), dir.file("SCIS.qxd"));
  EXPECT_EQ(back.Count(), 3);
  EXPECT_EQ(Dump(back), saved);
  back.LoadFromFile(dir.file("SCIS.qxd"));  // loading again replaces, never adds
  EXPECT_EQ(Dump(back), saved);
}

TEST_F(SubjectList, LoadMapsFileIdentifiersToPositions) {
  TempDir dir;
  WriteFile(dir.file("t.qxd"), R"(<Thesaurus>
    <Sub i="10" s="Birds" w="30" a="99"/>
    <SUB i="30" s="Animals" n="10, x"/>
    <Sub i="0" s="Zero"/>
    <Sub i="-4" s="Negative"/>
    <Sub i="x" s="Not a number"/>
    <Sub i="40" s=""/>
    <Sub i="50" s="animals" a="10"/>
    <Other i="60" s="Other"/>
    <See i="30" s="fauna"/>
    <see i="50" s="beasts"/>
    <See i="77" s="nowhere"/>
    <See i="0" s="zero"/>
  </Thesaurus>)");
  // Only Sub elements (any case) with a positive integer i and non-empty s become headings, and
  // Animals at 30 and animals at 50 merge into position 1. So the 50 entry's a="10" and the 30
  // entry's n both resolve to Birds, while "x" in n and the unknown 99 drop out. See terms for 30
  // and 50 both point at Animals, and 77 and 0 point nowhere.
  TSubjectList t("SCIS");
  t.LoadFromFile(dir.file("t.qxd"));
  EXPECT_EQ(t.Count(), 2);
  EXPECT_EQ(Dump(t), "s:Birds|w:Animals|s:Animals|a:Birds|n:Birds|e:Animals|e:Animals");
}

TEST_F(SubjectList, BadThesaurusFilesLoadNothing) {
  TempDir dir;
  const std::string path = dir.file("bad.qxd");
  const std::string texts[] = {
      "",
      "not XML at all",
      R"(<Thesaurus><Sub i="1" s="Cut short")",
      std::string("\xff\xfe\x00<\x01", 5),
  };
  // Each bad file still returns its path and empties the list, the leftover heading included.
  for (const std::string& text : texts) {
    WriteFile(path, text);
    TSubjectList t("SCIS");
    t.AddSubject("left over");
    EXPECT_EQ(t.LoadFromFile(path), path);
    EXPECT_EQ(t.Count(), 0) << text;
  }
  TSubjectList t("SCIS");
  t.AddSubject("left over");
  EXPECT_EQ(t.LoadFromFile(dir.file("missing.qxd")), dir.file("missing.qxd"));
  EXPECT_EQ(t.Count(), 0);
}

TEST_F(SubjectList, SaveFailureGivesNoFileName) {
  TempDir dir;
  TSubjectList t("SCIS");
  t.AddSubject("Cars");
  // A folder that does not exist and an empty path both give an empty name instead of a file name.
  EXPECT_EQ(t.SaveToFile(dir.file("missing/folder/t.qxd")), "");
  EXPECT_EQ(t.SaveToFile(""), "");
}

TEST_F(SubjectList, AusMARCRecordWithSeeAndBroaderTerms) {
  TempDir dir;
  // A 550 whose subfield w holds g makes the following 550 a wide reference. That is why Vehicles
  // appears as w rather than a, and as a heading of its own.
  WriteFile(dir.file("auth.txt"),
            "001    0001\n"
            "150  0aCars\n"
            "450  0aAutomobiles\n"
            "550  0wg\n"
            "550  0aVehicles\n");
  TSubjectList t("SCIS");
  t.LoadFromAusMARC(dir.file("auth.txt"));
  EXPECT_EQ(Dump(t), "s:Cars|w:Vehicles|s:Vehicles|e:Cars");
}

TEST_F(SubjectList, AusMARCFile) {
  TempDir dir;
  // The 150 subfields of one record join with " - " into a single heading. Lines before the first
  // 001 and lines starting with % are skipped, even inside a record. A 551 with w g in the second
  // record links Convicts back to the first heading as a wide reference.
  WriteFile(dir.file("auth.txt"),
            "%% exported authorities\r\n"
            "\r\n"
            "LDR    before the first record\r\n"
            "001    0002\r\n"
            "150  0aAustralia\r\n"
            "150  0xHistory\r\n"
            "150  0y1788-1900\r\n"
            "450  0aAustralian history\r\n"
            "450  0xEarly\r\n"  // goes on with the see term above
            "550  0wh\r\n"
            "550  0aConvicts\r\n"
            "      xTransportation\r\n"  // a blank tag goes on with 550
            "550  0aExplorers\r\n"       // after a narrower term, related again
            "530  0aColonies\r\n"
            "   \t  \r\n"
            "001    0003\r\n"
            "%comment inside a record\r\n"
            "150  0aConvicts\r\n"
            "551  0wg\r\n"
            "551  0aAustralia - History - 1788-1900\r\n"
            "001    0004\r\n"
            "450  0aOrphan see\r\n"  // no heading: the record adds nothing
            "550  0aOrphan related\r\n");
  TSubjectList t("SCIS");
  t.AddSubject("left over");
  t.LoadFromAusMARC(dir.file("auth.txt"));
  const std::string australia = "Australia - History - 1788-1900";
  EXPECT_EQ(Dump(t), "s:" + australia +
                         "|a:Explorers|a:Colonies|n:Convicts Transportation|s:Explorers|"
                         "s:Colonies|s:Convicts Transportation|s:Convicts|w:" +
                         australia + "|e:" + australia);
  TXMLDoc doc = XMLnewDoc("r");
  t.Search("early", doc->document_element(), 5);
  EXPECT_EQ(Entries(doc->document_element()), "e:" + australia);

  // A missing file still clears the list.
  t.LoadFromAusMARC(dir.file("missing.txt"));
  EXPECT_EQ(t.Count(), 0);
}

TEST_F(SubjectList, MalformedAusMARCFiles) {
  // A fixed seed keeps the random inputs the same on every run.
  std::mt19937 random(7);
  std::string noise;
  for (int i = 0; i < 20000; ++i) {
    const int r = random() % 20;
    // About one byte in twenty is a newline and one in twenty a NUL, so the noise falls into many
    // short lines of arbitrary bytes.
    noise += r == 0 ? '\n' : r == 1 ? '\0' : static_cast<char>(random() % 256);
  }
  std::string shuffled;  // real-looking lines cut at random places
  const std::vector<std::string> lines = {"001    1", "150  0aCars",     "450  0aAutos",
                                          "550  0wg", "550  0aVehicles", "150  0xHistory"};
  for (int i = 0; i < 2000; ++i) {
    const std::string& l = lines[random() % lines.size()];
    // Each line is cut to a random prefix, possibly empty, and ended with \n two times in three,
    // otherwise with \r\n.
    shuffled += l.substr(0, random() % (l.size() + 1)) + (random() % 3 ? "\n" : "\r\n");
  }
  using namespace std::string_literals;
  struct Case {
    std::string text;
    int count;  // -1: any
    // This is checked as SubByID(0) only when count is not -1. Every case still goes through the
    // save and load below.
    std::string first = "";
  } cases[] = {
      {"", 0},
      {"%only a comment\n\n   \n", 0},
      {"150  0aNo record number\n", 1, "No record number"},
      {"001    1\n150  0aNul\0 inside\n"s, 1, "Nul inside"},
      {"001\n150\n150  0a\n15\n550  0w\n5\n550\nabc  0aNot a tag\n"
       "150  0aOdd \x01\xff bytes\n",
       1, "Odd \x01\xff bytes"},
      {"001    1\n150  0a   \n450  0aSee\n", 0},
      {"\xEF\xBB\xBF"
       "001    1\n150  0aMarked\n",
       1, "Marked"},
      {noise, -1},
      {shuffled, -1},
  };
  // The cases show that a record number is optional and a NUL is dropped from the text. Short or
  // unknown tags and empty subfields are skipped, odd bytes in text are kept as they are, and a
  // blank heading makes its record add nothing, see term included.
  TempDir dir;
  for (const Case& c : cases) {
    WriteFile(dir.file("auth.txt"), c.text);
    TSubjectList t("SCIS");
    t.LoadFromAusMARC(dir.file("auth.txt"));
    if (c.count >= 0) {
      EXPECT_EQ(t.Count(), c.count) << c.text;
      EXPECT_EQ(t.SubByID(0), c.first) << c.text;
    }
    // Whatever was read survives a save and a load.
    const std::string dump = Dump(t);
    // SaveToFile gives an empty name on failure, so a non-empty result means the file was written.
    ASSERT_NE(t.SaveToFile(dir.path().string()), "");
    TSubjectList back("SCIS");
    back.LoadFromFile(dir.path().string());
    EXPECT_EQ(Dump(back), dump) << c.text.substr(0, 40);
  }
}

TEST_F(SubjectList, AusMARCImportReportsProgress) {
  TempDir dir;
  std::string text;
  // i % 10000 gives record 10001 the heading of record 1, so 10001 records yield 10000 headings.
  for (int i = 1; i <= 10001; ++i)
    text += "001    " + std::to_string(i) + "\n150  0aHeading " + std::to_string(i % 10000) + "\n";
  WriteFile(dir.file("auth.txt"), text);
  qcLogInit();
  AppLog->SetFileName(dir.file("test.log"));
  AppLog->SetLevel(3);
  AppLog->Open();
  std::vector<std::string> lines;
  // Only level-3 messages are captured. The expected lines are one progress message and one
  // closing message, both at 10000.
  AppLog->SetAlertEvent([&](int level, const std::string& msg) {
    if (level == 3) lines.push_back(msg);
  });
  TSubjectList t("SCIS");
  t.LoadFromAusMARC(dir.file("auth.txt"));
  qcLogFinal();
  EXPECT_EQ(t.Count(), 10000);  // the last record repeats "Heading 1"
  EXPECT_EQ(lines,
            (std::vector<std::string>{"Subject List : 10000", "Subject List : 10000 records"}));
}

}  // namespace
