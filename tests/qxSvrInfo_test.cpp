/*
 * Tests TSvrInfo, a server settings record held as an XML document of named sections. Typed
 * properties read it and fall back to defaults when an element is missing, empty or out of range.
 * The record moves in three forms: XML text through XML, SetXML and CopyFrom; a configuration file
 * through SaveToCFG and LoadFromCFG; and '|'-separated Name=value text through Text and SetText.
 * The tests check each round trip and which fields each form carries. qxSvrInfoInit and
 * qxSvrInfoFinal manage the global SvrInfo, while qxSvrInfoSetLocalFacts supplies machine facts
 * that Clear writes into a record, so tests reset those facts to empty afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "DateTime.h"
#include "qcSystemInfo.h"
#include "qcVersionInfo.h"
#include "qcXMLutils.h"
#include "qxConst.h"
#include "qxSvrInfo.h"

using platform::StringList;

namespace {

class SvrInfoTest : public ::testing::Test {
 protected:
  // This runs once per suite, before any fixture and its TSvrInfo member are constructed.
  static void SetUpTestSuite() { qcXMLutilsInit(); }
  static void TearDownTestSuite() { qcXMLutilsFinal(); }

  static StringList List(const char* aCommaText) {
    StringList l;
    // setCommaText honours quotes, so "\"a b\"" becomes the single item a b.
    l.setCommaText(aCommaText);
    return l;
  }
  // Names of the children of a node, in order.
  static std::vector<std::string> ChildNames(pugi::xml_node aNode) {
    std::vector<std::string> names;
    for (pugi::xml_node c : aNode.children()) names.emplace_back(c.name());
    return names;
  }
  // A file in a folder of this test's own, removed with the fixture.
  std::filesystem::path TempFile(const char* aName) {
    // The folder is made on first use. mkdtemp replaces the XXXXXX in place, which is why the
    // pattern is a mutable string.
    if (zDir.empty()) {
      std::string pattern = (std::filesystem::temp_directory_path() / "svrinfo_XXXXXX").string();
      zDir = ::mkdtemp(pattern.data());
    }
    return zDir / aName;
  }
  void TearDown() override {
    if (!zDir.empty()) std::filesystem::remove_all(zDir);
  }

  TSvrInfo zRec;
  std::filesystem::path zDir;
};

TEST_F(SvrInfoTest, FreshRecordHasTheDefaults) {
  // Reading through a const reference exercises only the const getters.
  const TSvrInfo& r = zRec;
  // Each property of a freshly constructed record is listed with its expected value, and the name
  // labels any failure.
  struct Case {
    const char* name;
    std::string actual, expected;
  } cases[] = {
      {"SVRip", r.SVRip(), ""},
      {"SVRiplist", r.SVRiplist(), "127.0.0.1"},
      {"SVRport", std::to_string(r.SVRport()), "16002"},
      {"XMLport", std::to_string(r.XMLport()), "16001"},
      {"DBport", std::to_string(r.DBport()), "16000"},
      {"SVRver", r.SVRver(), ""},  // the record writes "SVRver"; the property reads "SVR"
      {"DBver", r.DBver(), ""},
      {"SMTPfrom", r.SMTPfrom(), ""},
      {"SVRready", std::to_string(r.SVRready()), "0"},
      {"ResCount", std::to_string(r.ResCount()), "0"},
      {"UsingPhotos", std::to_string(r.UsingPhotos()), "1"},
      {"UsingCovers", std::to_string(r.UsingCovers()), "1"},
      {"UsingCalendar", std::to_string(r.UsingCalendar()), "0"},
      {"BackupLast", std::to_string(r.BackupLast()), std::to_string(EarliestDate)},
      {"LibMainName", r.LibMainName(), "Main"},
      {"LibMainID", std::to_string(r.LibMainID()), "0"},
      {"LibLostID", std::to_string(r.LibLostID()), "1"},
      {"LibOrderedName", r.LibOrderedName(), "Ordered"},
      {"LibOrderedID", std::to_string(r.LibOrderedID()), "2"},
      {"LibVirtualName", r.LibVirtualName(), "Virtual"},
      {"LibVirtualID", std::to_string(r.LibVirtualID()), "3"},
      {"LibWorkroomID", std::to_string(r.LibWorkroomID()), "4"},
      {"EnforceLDD", std::to_string(r.EnforceLDD()), "0"},  // "Circulation" is not written
      {"GrossOverDueDays", std::to_string(r.GrossOverDueDays()), "14"},
      {"SCIShost", r.SCIShost(), SCISz3950Host},
      {"SCISport", std::to_string(r.SCISport()), "7090"},
      {"SCISdb", r.SCISdb(), "voyager"},
      {"ProxyPort", std::to_string(r.ProxyPort()), "8080"},
      {"SIP2port", std::to_string(r.SIP2port()), "7060"},
      {"SIP2enabled", std::to_string(r.SIP2enabled()), "0"},
      {"SIP2checkin", std::to_string(r.SIP2checkin()), "1"},
      {"SIP2clients", r.SIP2clients(), "127.0.0.1"},
      {"CollNames[1]", r.CollNames(1), "1"},
      {"CollNames[32]", r.CollNames(32), "32"},
      {"Searchable", r.Searchable().commaText(),
       "dewey,title,author,gmd,series,subject,subtitle,respillus,notes"},
      {"CopyFields", r.CopyFields().commaText(), "title,author,gmd"},
      {"StopWords", r.StopWords().commaText(), "title,author,gmd"},
      {"BibFields", r.BibFields().commaText(),
       "title,author,publisher,pubplace,pubdate,edition,dewey,notes"},
      {"SearchMulti", r.SearchMulti().commaText(), ""},
      {"DisplayName", r.DisplayName("resource", " title "), "title"},
      {"MaxDays", std::to_string(r.MaxDays("Book")), "0"},
      {"Calendar[2018]", r.Calendar(2018), ""},
      {"Calendar[2017]", r.Calendar(2017), WeekendDayMap(2017)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
  // SearchDetail defaults to 22 fields, which are not spelled out here.
  EXPECT_EQ(r.SearchDetail().count(), 22u);
  EXPECT_EQ(EarliestDate, platform::daysFromCivil(1950, 1, 1));
  // Five seconds expressed in TDateTime days (5/86400) allows for a slow run.
  EXPECT_NEAR(r.QXclock().DT(), platform::nowLocal(), 5.0 / 86400);
}

TEST_F(SvrInfoTest, ClearLaysOutTheDocumentInOrder) {
  // A section added before Clear must not survive it. The root children checked below are exactly
  // the standard thirteen.
  zRec.SetStr("Extra", "x", "1");
  // The facts are OS version, CPU description and program version, in that order. They are emptied
  // right after Clear so later records see none.
  qxSvrInfoSetLocalFacts({"6.1.7601", "x64 (AMD or Intel) - 4 CPUs", "8.8j [856]"});
  zRec.Clear();
  qxSvrInfoSetLocalFacts({});
  EXPECT_EQ(zRec.SVRopsys(), "6.1.7601");
  EXPECT_EQ(zRec.SVRcpu(), "x64 (AMD or Intel) - 4 CPUs");
  const TXMLDoc doc = XMLloadDoc(zRec.XML());
  const pugi::xml_node root = doc->document_element();
  EXPECT_EQ(ChildNames(root),
            (std::vector<std::string>{"Communications", "Server", "System", "Libraries", "LDD",
                                      "SCIS", "SIP2", "Proxy", "Calendar", "Barcode", "Lists",
                                      "DisplayName", "External"}));
  EXPECT_EQ(ChildNames(root.child("System")),
            (std::vector<std::string>{"CopyFields", "SMTPfrom", "Clock", "SVRready", "CountRes",
                                      "CountPat", "UsingPhotos", "UsingCovers", "StatusBackup",
                                      "StatusRestore", "StatusRebuild", "LastBackup"}));
  // Clear fills Calendar with one element per year, 2013 to 2017.
  EXPECT_EQ(ChildNames(root.child("Calendar")),
            (std::vector<std::string>{"Y2013", "Y2014", "Y2015", "Y2016", "Y2017"}));
  EXPECT_STREQ(root.child("Server").child_value("SVRver"), "8.8j [856]");
  EXPECT_STREQ(root.child("Server").child_value("DBver"), "?");
  EXPECT_STREQ(root.child("LDD").child_value("Semester"), "44195");  // 30 December 2020
  const int year = platform::decodeDateTime(platform::nowLocal()).year;
  // Term defaults to 30 December of the current year, compared as a day number.
  EXPECT_EQ(std::stod(root.child("LDD").child_value("Term")),
            platform::daysFromCivil(year, 12, 30));
  EXPECT_STREQ(root.child("Lists").child_value("Searchable"),
               "dewey,title,author,gmd,series,subject,subtitle,respillus,notes");
  EXPECT_FALSE(root.child("Lists").child("SearchMulti"));  // the XML form leaves it out
}

// The start-up hands the machine's and the program's facts to every record.
TEST_F(SvrInfoTest, RecordsDescribeTheLocalMachineAndProgram) {
  // OSVersion, CPUName and AppVersion must be in place before qxSvrInfoInit, so the new SvrInfo
  // picks them up.
  MachineFactsInit();
  TVersionInfo version(BIN_DIR "/cvsearch");
  AppVersion = &version;
  qxSvrInfoInit();
  const TXMLDoc doc = XMLloadDoc(SvrInfo->XML());
  const pugi::xml_node server = doc->document_element().child("Server");
  EXPECT_EQ(SvrInfo->SVRopsys(), OSVersion);
  EXPECT_EQ(SvrInfo->SVRcpu(), CPUName);
  EXPECT_EQ(server.child_value("SVRver"), version.BuildVersion());
  EXPECT_FALSE(OSVersion.empty() || CPUName.empty() || version.BuildVersion().empty());
  qxSvrInfoFinal();
  // AppVersion is reset because version goes out of scope when the test ends.
  AppVersion = nullptr;
  qxSvrInfoSetLocalFacts({});
}

TEST_F(SvrInfoTest, WeekendDayMaps) {
  // 2017 began on a Sunday: days 1 and 7 close in byte 0, days 8, 14 and 15
  // in byte 1 (bit n of the map is day n).
  const std::string map = WeekendDayMap(2017);
  // 92 hex characters make 46 bytes, or 368 bits, enough for bit n to be day n up to day 366.
  ASSERT_EQ(map.size(), 92u);
  EXPECT_EQ(map.substr(0, 4), "82C1");
  // 2016 is a leap year ending on a Saturday (day 366, bit 6 of byte 45);
  // Sunday 25 December is day 360, bit 0 of the same byte.
  EXPECT_EQ(WeekendDayMap(2016).substr(90, 2), "41");
  int closed = 0;
  for (char c : WeekendDayMap(2015))
    closed += __builtin_popcount(std::stoi(std::string(1, c), nullptr, 16));
  EXPECT_EQ(closed, 104);
}

TEST_F(SvrInfoTest, MissingSectionsGiveDefaults) {
  // Only an unrelated section exists, so each getter's own fallback shows. Where it differs from a
  // fresh record, as for LibOrderedName, SCIShost and ProxyPort, the fresh values came from the
  // sections Clear writes.
  zRec.SetXML("<root><Other/></root>");
  EXPECT_EQ(zRec.LibMainName(), "Main");
  EXPECT_EQ(zRec.LibOrderedName(), "");
  EXPECT_EQ(zRec.LibWorkroomID(), 4u);
  EXPECT_EQ(zRec.SCIShost(), SCISserviceHost);
  EXPECT_EQ(zRec.SCISdb(), "voyager");
  EXPECT_EQ(zRec.ProxyPort(), 0);
  EXPECT_EQ(zRec.SIP2checkin(), true);
  // Reading a missing section creates it empty; the four server-address
  // properties only look theirs up.
  EXPECT_EQ(zRec.SVRiplist(), "");
  EXPECT_EQ(zRec.XMLport(), 16001);
  EXPECT_EQ(zRec.SVRport(), 16002);
  EXPECT_EQ(zRec.DBport(), 16000);
  const TXMLDoc doc = XMLloadDoc(zRec.XML());
  const pugi::xml_node root = doc->document_element();
  // Libraries exists only because LibMainName and its neighbours read it above, and it is still
  // empty.
  EXPECT_TRUE(root.child("Libraries"));
  EXPECT_FALSE(root.child("Libraries").first_child());
  EXPECT_FALSE(root.child("Communications"));
}

TEST_F(SvrInfoTest, SettingAServerAddressCreatesCommunications) {
  zRec.SetXML("<root/>");
  // A setter creates the missing Communications section, and the other port in it still reads its
  // default.
  zRec.SetXMLport(17001);
  zRec.SetSVRiplist("10.1.1.1,10.1.1.2");
  EXPECT_EQ(zRec.XMLport(), 17001);
  EXPECT_EQ(zRec.SVRiplist(), "10.1.1.1,10.1.1.2");
  EXPECT_EQ(zRec.SVRport(), 16002);
}

TEST_F(SvrInfoTest, OutOfRangeNumbersReadAsTheDefault) {
  // 70000 is beyond a 16-bit port, -2 is negative for an unsigned id, and junk is not a number, so
  // each reads as the property's default.
  zRec.SetStr("SCIS", "Port", "70000");
  zRec.SetStr("Libraries", "LibIDVirtual", "-2");
  zRec.SetStr("Communications", "QXxml", "junk");
  EXPECT_EQ(zRec.SCISport(), 7090);
  EXPECT_EQ(zRec.LibVirtualID(), 3u);
  EXPECT_EQ(zRec.XMLport(), 16001);
  // The setter accepts values above the signed 32-bit range, and the getter returns them
  // unchanged.
  zRec.SetLibVirtualID(4000000000u);
  EXPECT_EQ(zRec.LibVirtualID(), 4000000000u);
}

TEST_F(SvrInfoTest, CollNamesArePaddedFromTheLoadedList) {
  // Collection names are stored joined by the &#30; character. After a load, positions without a
  // name read as their index minus one: 4 reads "3" and 32 reads "31", unlike a fresh record's "1"
  // and "32".
  struct Case {
    const char* lists;
    std::vector<std::pair<int, std::string>> names;
  } cases[] = {
      {"<Lists><CollNames>Fiction&#30;Non fiction&#30;Video&#30;</CollNames></Lists>",
       {{1, "Fiction"}, {2, "Non fiction"}, {3, "Video"}, {4, "3"}, {32, "31"}}},
      {"<Lists/>", {{1, "0"}, {32, "31"}}},
      {"", {{1, "0"}, {2, "1"}}},
  };
  for (const auto& c : cases) {
    zRec.SetXML(std::string("<root>") + c.lists + "</root>");
    for (const auto& [i, name] : c.names) EXPECT_EQ(zRec.CollNames(i), name) << c.lists << " " << i;
    // A Lists section without Searchable leaves the list empty rather than defaulted.
    EXPECT_EQ(zRec.Searchable().count(), 0u) << c.lists;
  }
  // Indexes run from 1 to 32, and both the getter and the setter throw std::out_of_range outside
  // that range.
  EXPECT_THROW(zRec.CollNames(0), std::out_of_range);
  EXPECT_THROW(zRec.SetCollNames(33, "x"), std::out_of_range);
}

TEST_F(SvrInfoTest, XmlFormRoundTrip) {
  // Quotes, surrounding spaces and XML special characters are set to check they are escaped and
  // restored exactly.
  zRec.SetCollNames(1, "Fiction");
  zRec.SetCollNames(2, "\"Big\" books");
  zRec.SetCollNames(32, " last ");
  zRec.SetSearchable(List("title,notes"));
  zRec.SetStopWords(List("the,\"a b\""));
  zRec.SetSearchMulti(List("title,author"));
  zRec.SetLibVirtualName("Online & more <stuff>");
  zRec.AddExternalEngine("ClickView", 2, "10.0.0.5", 16003);

  TSvrInfo other;
  // SearchMulti is set on the receiving record first, so the check below shows SetXML leaves it
  // alone.
  other.SetSearchMulti(List("kept"));
  other.SetXML(zRec.XML());
  EXPECT_EQ(other.CollNames(1), "Fiction");
  EXPECT_EQ(other.CollNames(2), "\"Big\" books");
  EXPECT_EQ(other.CollNames(3), "3");
  EXPECT_EQ(other.CollNames(32), " last ");
  EXPECT_EQ(other.Searchable().commaText(), "title,notes");
  EXPECT_EQ(other.StopWords().items(), (std::vector<std::string>{"the", "a b"}));
  EXPECT_EQ(other.SearchDetail(), zRec.SearchDetail());
  EXPECT_EQ(other.SearchMulti().commaText(), "kept");  // not part of the XML form
  EXPECT_EQ(other.LibVirtualName(), "Online & more <stuff>");
  uint16_t type = 0, port = 0;
  std::string ip;
  // Engine names match case-insensitively.
  EXPECT_TRUE(other.GetExternalEngine("clickview", type, ip, port));
  EXPECT_EQ(ip, "10.0.0.5");
}

TEST_F(SvrInfoTest, XmlThatDoesNotParseLeavesTheRecord) {
  zRec.SetLibMainName("Kept");
  zRec.SetCollNames(5, "Five");
  // A failed parse throws EXMLError and keeps both the document and the collection names.
  for (const char* bad : {"", "not xml", "<root><a></root>"}) {
    EXPECT_THROW(zRec.SetXML(bad), EXMLError) << bad;
    EXPECT_EQ(zRec.LibMainName(), "Kept") << bad;
    EXPECT_EQ(zRec.CollNames(5), "Five") << bad;
  }
}

TEST_F(SvrInfoTest, ConfigurationFileRoundTripKeepsAllSixLists) {
  // Quoted items, embedded commas and doubled quotes exercise the list quoting in the file.
  const StringList lists[6] = {List("title,notes"),          List("dewey,\"two words\""),
                               List("title,author,\"a,b\""), List("barcode"),
                               List("\"say \"\"hi\"\"\",x"), List("the,of")};
  zRec.SetSearchable(lists[0]);
  zRec.SetSearchDetail(lists[1]);
  zRec.SetSearchMulti(lists[2]);
  zRec.SetCopyFields(lists[3]);
  zRec.SetBibFields(lists[4]);
  zRec.SetStopWords(lists[5]);
  // All 32 names are set, then 7 is emptied and 8 given quotes, to show both survive the file.
  for (int i = 1; i <= 32; ++i) zRec.SetCollNames(i, "Collection " + std::to_string(i * 3));
  zRec.SetCollNames(7, "");
  zRec.SetCollNames(8, "\"Quoted\"");
  zRec.SetDBver("9.1");
  const std::filesystem::path file = TempFile("round.cfg");
  // Unlike the XML form, the configuration file carries SearchMulti, as the checks below show.
  zRec.SaveToCFG(file);

  TSvrInfo other;
  other.LoadFromCFG(file);
  EXPECT_EQ(other.Searchable(), lists[0]);
  EXPECT_EQ(other.SearchDetail(), lists[1]);
  EXPECT_EQ(other.SearchMulti(), lists[2]);
  EXPECT_EQ(other.CopyFields(), lists[3]);
  EXPECT_EQ(other.BibFields(), lists[4]);
  EXPECT_EQ(other.StopWords(), lists[5]);
  for (int i = 1; i <= 32; ++i) EXPECT_EQ(other.CollNames(i), zRec.CollNames(i)) << i;
  EXPECT_EQ(other.DBver(), "9.1");
}

TEST_F(SvrInfoTest, ConfigurationFileErrors) {
  zRec.SetLibMainName("Kept");
  // A missing file throws EXMLError as well, not only a malformed one.
  EXPECT_THROW(zRec.LoadFromCFG(TempFile("missing.cfg")), EXMLError);
  const std::filesystem::path bad = TempFile("bad.cfg");
  {
    std::FILE* f = std::fopen(bad.c_str(), "w");
    std::fputs("<root><open></root>", f);
    std::fclose(f);
  }
  EXPECT_THROW(zRec.LoadFromCFG(bad), EXMLError);
  // A failed load leaves the earlier setting in place.
  EXPECT_EQ(zRec.LibMainName(), "Kept");
  EXPECT_THROW(zRec.SaveToCFG("/nonexistent-folder/x.cfg"), EXMLError);
}

TEST_F(SvrInfoTest, TextFormRoundTrip) {
  TSvrInfo& a = zRec;
  a.SetSVRiplist("10.0.0.1,10.0.0.2");
  a.SetSVRport(16102);
  a.SetXMLport(16101);
  a.SetDBport(16100);
  // The value contains the '|' separator and quotes, so the text form must quote it to read it
  // back.
  a.SetSMTPfrom("library|desk \"main\" <lib@example.org>");
  a.SetSVRready(true);
  // The clock is a TDateTime day number with a fraction, here a quarter day.
  a.QXclock().SetDT(45000.25);
  a.SetSCIShost("scis.test");
  a.SetSCISport(7091);
  a.SetSCISdb("db2");
  a.SetSCISid("me");
  a.SetSCISpswd("p|w");
  a.SetEnforceLDD(true);
  a.SetLDDglobal(50000.5);
  a.SetDDterm(45100);
  a.SetDDsemester(45200.75);
  a.SetDDyear(45300);
  a.SetGrossOverDueDays(21);
  a.SetUsingPhotos(false);
  a.SetUsingCovers(true);
  a.SetLibMainName("Main library");
  a.SetLibLostName("Missing");
  a.SetLibLostID(11);
  a.SetLibOrderedName("On order");
  a.SetLibOrderedID(12);
  a.SetLibVirtualName("Online");
  a.SetLibVirtualID(13);
  a.SetLibWorkroomName("Back room");
  a.SetLibWorkroomID(14);
  a.SetLibCount(5);
  a.SetPatCount(600);
  a.SetResCount(70000);
  a.SetSearchable(List("title,\"two words\""));
  a.SetSearchDetail(List("isbn"));
  a.SetCopyFields(List("barcode,\"say \"\"hi\"\"\""));
  // An empty list round-trips as empty.
  a.SetBibFields(List(""));
  a.SetStopWords(List("the,a"));

  TSvrInfo b;
  // SetText reads back what Text wrote, and the cases cover every property it restores.
  b.SetText(a.Text());
  struct Case {
    const char* name;
    std::string got, want;
  } cases[] = {
      {"SVRiplist", b.SVRiplist(), a.SVRiplist()},
      {"SVRport", std::to_string(b.SVRport()), "16102"},
      {"XMLport", std::to_string(b.XMLport()), "16101"},
      {"DBport", std::to_string(b.DBport()), "16100"},
      {"SMTPfrom", b.SMTPfrom(), a.SMTPfrom()},
      {"SVRready", std::to_string(b.SVRready()), "1"},
      {"CLOCK", std::to_string(b.QXclock().DT()), std::to_string(45000.25)},
      {"SCIShost", b.SCIShost(), "scis.test"},
      {"SCISport", std::to_string(b.SCISport()), "7091"},
      {"SCISdb", b.SCISdb(), "db2"},
      {"SCISid", b.SCISid(), "me"},
      {"SCISpswd", b.SCISpswd(), "p|w"},
      {"EnforceLDD", std::to_string(b.EnforceLDD()), "1"},
      {"LDDglobal", std::to_string(b.LDDglobal()), std::to_string(50000.5)},
      {"DDterm", std::to_string(b.DDterm()), std::to_string(45100.0)},
      {"DDsemester", std::to_string(b.DDsemester()), std::to_string(45200.75)},
      {"DDyear", std::to_string(b.DDyear()), std::to_string(45300.0)},
      {"GrossOverDueDays", std::to_string(b.GrossOverDueDays()), "21"},
      {"UsingPhotos", std::to_string(b.UsingPhotos()), "0"},
      {"UsingCovers", std::to_string(b.UsingCovers()), "1"},
      {"LibMainName", b.LibMainName(), "Main library"},
      {"LibLostName", b.LibLostName(), "Missing"},
      {"LibLostID", std::to_string(b.LibLostID()), "11"},
      {"LibOrderedName", b.LibOrderedName(), "On order"},
      {"LibOrderedID", std::to_string(b.LibOrderedID()), "12"},
      {"LibVirtualName", b.LibVirtualName(), "Online"},
      {"LibVirtualID", std::to_string(b.LibVirtualID()), "13"},
      {"LibWorkroomName", b.LibWorkroomName(), "Back room"},
      {"LibWorkroomID", std::to_string(b.LibWorkroomID()), "14"},
      {"LibCount", std::to_string(b.LibCount()), "5"},
      {"PatCount", std::to_string(b.PatCount()), "600"},
      {"ResCount", std::to_string(b.ResCount()), "70000"},
      {"Searchable", b.Searchable().commaText(), "title,\"two words\""},
      {"SearchDetail", b.SearchDetail().commaText(), "isbn"},
      {"CopyFields", b.CopyFields().commaText(), a.CopyFields().commaText()},
      {"BibFields", b.BibFields().commaText(), ""},
      {"StopWords", b.StopWords().commaText(), "the,a"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // Writing the copy again gives the same text, so no written field is lost or changed by the
  // round trip.
  EXPECT_EQ(b.Text(), a.Text());
}

TEST_F(SvrInfoTest, TextFormLayout) {
  // Field order is fixed, starting with the server addresses. rfind(..., 0) only matches at
  // position 0, so this tests the text begins with the prefix.
  const std::string text = zRec.Text();
  EXPECT_EQ(
      text.rfind("SVRiplist=127.0.0.1|SVRport=16002|XMLport=16001|DBport=16000|VerSVR=|VerDB=|"
                 "SMTPfrom=|SVR=0|CLOCK=",
                 0),
      0u);
  EXPECT_NE(text.find("|SVR=0|CLOCK="), std::string::npos);
  // Booleans are written as -1 for true and 0 for false.
  EXPECT_NE(text.find("|UsingPhotos=-1|UsingCovers=-1|"), std::string::npos);
  // LastBackup defaults to EarliestDate, written as the day number 18264.
  EXPECT_NE(text.find("|LastBackup=18264|"), std::string::npos);
  zRec.SetSMTPfrom("a|b");
  // A value holding '|' is wrapped in double quotes together with its name.
  EXPECT_NE(zRec.Text().find("|\"SMTPfrom=a|b\"|"), std::string::npos);
}

TEST_F(SvrInfoTest, TextFormNeedsItsBooleans) {
  // SVR, EnforceLDD, UsingPhotos and UsingCovers are required. Names match case-insensitively, and
  // true/false words and numbers are accepted. A missing entry, an empty value or any other word
  // throws EConvertError.
  const std::string ok = "SVR=-1|EnforceLDD=0|UsingPhotos=1|UsingCovers=0";
  struct Case {
    std::string text;
    bool fails;
  } cases[] = {
      {ok, false},
      {"svr=TRUE|ENFORCELDD=false|UsingPhotos=2|UsingCovers=0.5", false},
      {"EnforceLDD=0|UsingPhotos=1|UsingCovers=0", true},
      {"SVR=|EnforceLDD=0|UsingPhotos=1|UsingCovers=0", true},
      {"SVR=yes|EnforceLDD=0|UsingPhotos=1|UsingCovers=0", true},
      {"SVR=-1|EnforceLDD=0|UsingPhotos=1", true},
      {"", true},
  };
  for (const auto& c : cases) {
    TSvrInfo r;
    if (c.fails)
      EXPECT_THROW(r.SetText("SVRiplist=10.9.9.9|" + c.text), EConvertError) << c.text;
    else
      EXPECT_NO_THROW(r.SetText("SVRiplist=10.9.9.9|" + c.text)) << c.text;
    EXPECT_EQ(r.SVRiplist(), "10.9.9.9") << c.text;  // entries before the failure stay
  }
  TSvrInfo r;
  // Parsing stops at the bad entry, and SVR and SMTPfrom, read before it, keep their values.
  EXPECT_THROW(r.SetText("SVR=-1|SMTPfrom=x|EnforceLDD=maybe|UsingPhotos=1|UsingCovers=1"),
               EConvertError);
  EXPECT_TRUE(r.SVRready());
  EXPECT_EQ(r.SMTPfrom(), "x");
  try {
    r.SetText("SVR=maybe");
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'maybe' is not a valid boolean value");
  }
}

TEST_F(SvrInfoTest, TextFormDefaultsForMissingEntries) {
  // Only the four booleans are valid here. The rest are unparsable, out of range, or report-only
  // entries that SetText does not read.
  zRec.SetText(
      "SVR=0|EnforceLDD=0|UsingPhotos=0|UsingCovers=0|SVRport=x|LibIDLost=-1|VerDB=9|OpSys=x|"
      "RAMfree=5");
  EXPECT_EQ(zRec.DBver(), "");  // entries that are only reported are not read
  EXPECT_NE(zRec.SVRopsys(), "x");
  EXPECT_EQ(zRec.SVRramfree(), 0u);
  EXPECT_EQ(zRec.SVRiplist(), "");
  // "x" is not a number, so SVRport reads its default 16002.
  EXPECT_EQ(zRec.SVRport(), 16002);
  EXPECT_EQ(zRec.SCISport(), 7090);
  // Missing strings are stored empty, and an empty element reads as missing.
  EXPECT_EQ(zRec.SCISdb(), "voyager");
  EXPECT_EQ(zRec.LibMainName(), "Main");
  // -1 is out of range for an unsigned id, so LibLostID falls back to 1.
  EXPECT_EQ(zRec.LibLostID(), 1u);
  EXPECT_EQ(zRec.LibVirtualID(), 3u);
  EXPECT_EQ(zRec.GrossOverDueDays(), 0);
  EXPECT_EQ(zRec.LibCount(), 4);
  EXPECT_EQ(zRec.ResCount(), 4);
  EXPECT_EQ(zRec.Searchable().count(), 0u);
  EXPECT_NEAR(zRec.QXclock().DT(), platform::nowLocal(), 5.0 / 86400);
  // Without "LDDglobal" every due date is clamped to 0.
  for (TDateTime d : {zRec.LDDglobal(), zRec.DDterm(), zRec.DDsemester(), zRec.DDyear()})
    EXPECT_EQ(d, 0);
}

TEST_F(SvrInfoTest, ClampDueDate) {
  const TDateTime now = platform::nowLocal();
  // The dates lie a thousand days either side of now.
  const TDateTime future = now + 1000, past = now - 1000;
  struct Case {
    TDateTime global, date, want;  // want < 0: now
  } cases[] = {
      {future, 45000, 45000},        // within range: kept
      {future, future + 1, future},  // after the global date: the global date
      {future, 2, -1},               // 1 January 1900, before 1950: now
      {future, EarliestDate, EarliestDate},
      {past, 2, past},  // now, then clamped to a global date already gone
      {0, 45000, 0},
  };
  // With a global date of 0, every date is clamped down to 0. This is why a text without LDDglobal
  // left all due dates at 0 in the test above.
  for (const auto& c : cases) {
    zRec.SetLDDglobal(c.global);
    const TDateTime got = zRec.ClampDueDate(c.date);
    if (c.want < 0)
      EXPECT_NEAR(got, now, 5.0 / 86400) << c.date;
    else
      EXPECT_NEAR(got, c.want, 1e-9) << c.date;  // the global date is stored to 15 digits
  }
  // SetText applies the same clamp. LDDterm 2 lies before EarliestDate and becomes now, and
  // LDDyear 70000 exceeds LDDglobal 60000, so it becomes 60000.
  zRec.SetText(
      "SVR=0|EnforceLDD=0|UsingPhotos=0|UsingCovers=0|LDDglobal=60000|LDDterm=2|LDDyear=70000");
  EXPECT_NEAR(zRec.DDterm(), now, 5.0 / 86400);
  EXPECT_EQ(zRec.DDyear(), 60000);
}

TEST_F(SvrInfoTest, ExternalEngines) {
  // A name matching an existing engine case-insensitively replaces that engine's values. Two
  // engines remain, and the first keeps its original spelling.
  zRec.AddExternalEngine("ClickView", 2, "10.0.0.5", 16003);
  zRec.AddExternalEngine("Other", 1, "10.0.0.6", 16010);
  zRec.AddExternalEngine("CLICKVIEW", 1, "10.0.0.7", 16005);
  const TXMLDoc doc = XMLloadDoc(zRec.XML());
  const pugi::xml_node external = doc->document_element().child("External");
  EXPECT_EQ(ChildNames(external), (std::vector<std::string>{"Engine", "Engine"}));
  EXPECT_STREQ(external.first_child().child_value("Name"), "ClickView");

  uint16_t type = 0, port = 0;
  std::string ip;
  ASSERT_TRUE(zRec.GetExternalEngine("clickview", type, ip, port));
  EXPECT_EQ(type, 1);
  EXPECT_EQ(ip, "10.0.0.7");
  EXPECT_EQ(port, 16005);

  type = 9, port = 9, ip = "untouched";
  // A miss returns false and leaves all three outputs as they were.
  EXPECT_FALSE(zRec.GetExternalEngine("Missing", type, ip, port));
  EXPECT_EQ(type, 9);
  EXPECT_EQ(ip, "untouched");

  // Missing engine fields fall back to defaults rather than failing the lookup.
  zRec.SetXML("<root><External><Engine><Name>Bare</Name></Engine></External></root>");
  ASSERT_TRUE(zRec.GetExternalEngine("bare", type, ip, port));
  EXPECT_EQ(type, 1);
  EXPECT_EQ(ip, "127.0.0.1");
  EXPECT_EQ(port, 16003);

  zRec.ClearExternalEngines();
  EXPECT_FALSE(zRec.GetExternalEngine("bare", type, ip, port));
  zRec.SetXML("<root/>");
  EXPECT_NO_THROW(zRec.ClearExternalEngines());  // no "External" section: nothing to clear
  zRec.AddExternalEngine("New", 2, "10.0.0.8", 16020);
  EXPECT_TRUE(zRec.GetExternalEngine("new", type, ip, port));
}

TEST_F(SvrInfoTest, CopyFromReplacesTheDocumentOnly) {
  zRec.SetSVRip("10.0.0.9");
  zRec.SetCollNames(1, "Kept");
  zRec.SetSearchable(List("kept"));
  const TXMLDoc source = XMLloadDoc(
      "<reply><Communications><QXhosts>10.2.2.2</QXhosts></Communications>"
      "<Lists><CollNames>Other</CollNames><Searchable>other</Searchable></Lists></reply>");
  // CopyFrom replaces the XML document only. The earlier SVRip, collection names and Searchable
  // are not taken from the source, and sections absent from the source read their defaults.
  zRec.CopyFrom(source);
  EXPECT_EQ(zRec.SVRiplist(), "10.2.2.2");
  EXPECT_EQ(zRec.LibMainName(), "Main");  // the old sections are gone: default
  EXPECT_EQ(zRec.XMLport(), 16001);
  EXPECT_EQ(zRec.SVRip(), "10.0.0.9");
  EXPECT_EQ(zRec.CollNames(1), "Kept");
  EXPECT_EQ(zRec.Searchable().commaText(), "kept");
  // A null document empties the record, so SVRiplist reads empty.
  zRec.CopyFrom(nullptr);
  EXPECT_EQ(zRec.SVRiplist(), "");
}

TEST_F(SvrInfoTest, GenericAccessors) {
  std::string s = "default";
  // Get* receive the default through the out parameter and overwrite it only when the element
  // exists. Section and name match case-insensitively.
  zRec.GetStr("Custom", "Missing", s);
  EXPECT_EQ(s, "default");
  zRec.SetStr("Custom", "Name", "value");
  zRec.GetStr("custom", "name", s);
  EXPECT_EQ(s, "value");

  int32_t i = 7;
  zRec.GetInt("Custom", "Count", i);
  EXPECT_EQ(i, 7);
  zRec.SetInt("Custom", "Count", -3);
  zRec.GetInt("Custom", "Count", i);
  EXPECT_EQ(i, -3);

  float f = 1.5f;
  zRec.GetReal("Custom", "Ratio", f);
  EXPECT_EQ(f, 1.5f);
  zRec.SetReal("Custom", "Ratio", 0.25f);
  zRec.GetReal("Custom", "Ratio", f);
  EXPECT_EQ(f, 0.25f);

  bool b = true;
  zRec.GetBool("Custom", "Flag", b);
  EXPECT_TRUE(b);
  zRec.SetBool("Custom", "Flag", false);
  zRec.GetBool("Custom", "Flag", b);
  EXPECT_FALSE(b);

  StringList l = List("default");
  zRec.GetList("Custom", "Items", l);
  EXPECT_EQ(l.commaText(), "default");
  // Spaces, commas, empty text, quotes and a leading space check that the list encoding loses
  // nothing.
  const StringList items(std::vector<std::string>{"a b", "c,d", "", "\"q\"", " e"});
  zRec.SetList("Custom", "Items", items);
  zRec.GetList("Custom", "Items", l);
  EXPECT_EQ(l, items);
}

TEST_F(SvrInfoTest, IndexedProperties) {
  // Each indexed property is stored as an element named from its two keys joined by an underscore,
  // as the XML checks below show. Lookups ignore case.
  zRec.SetDisplayName("resource", "title", "Programme");
  zRec.SetMaxDays("Book", 14);
  zRec.SetMaxRes("Book", 3);
  zRec.SetPatImportMapping("csv", "a=b");
  zRec.SetResImportMapping("marc", "c=d");
  zRec.SetCalendar(2030, "FF");
  EXPECT_EQ(zRec.DisplayName("RESOURCE", "Title"), "Programme");
  // An unset display name falls back to the field name itself.
  EXPECT_EQ(zRec.DisplayName("resource", "notes"), "notes");
  EXPECT_EQ(zRec.MaxDays("book"), 14);
  EXPECT_EQ(zRec.MaxRes("Book"), 3);
  EXPECT_EQ(zRec.MaxRes("DVD"), 0);
  EXPECT_EQ(zRec.PatImportMapping("CSV"), "a=b");
  EXPECT_EQ(zRec.ResImportMapping("marc"), "c=d");
  EXPECT_EQ(zRec.ResImportMapping("csv"), "");
  EXPECT_EQ(zRec.Calendar(2030), "FF");
  const TXMLDoc doc = XMLloadDoc(zRec.XML());
  const pugi::xml_node root = doc->document_element();
  EXPECT_STREQ(root.child("DisplayName").child_value("resource_title"), "Programme");
  EXPECT_STREQ(root.child("Default").child_value("Book_Days"), "14");
  EXPECT_STREQ(root.child("Mapping").child_value("PatImport_csv"), "a=b");
}

TEST_F(SvrInfoTest, ReadersOnOtherThreadsSurviveDocumentReplacement) {
  // Two readers loop over two properties while the main thread swaps the document 400 times (200
  // rounds of two). A read that sees a half-replaced document shows up as a wrong value.
  const std::string xml = zRec.XML();
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t)
    readers.emplace_back([&] {
      while (!stop)
        if (zRec.LibVirtualID() != 3 || zRec.XMLport() != 16001) ADD_FAILURE() << "torn read";
    });
  for (int i = 0; i < 200; ++i) {
    zRec.SetXML(xml);
    zRec.CopyFrom(XMLloadDoc(xml));
  }
  // stop is atomic, so the readers see it and leave their loops before join.
  stop = true;
  for (auto& t : readers) t.join();
}

TEST(SvrInfoUnit, InitCreatesOnceAndFinalFrees) {
  qcXMLutilsInit();
  EXPECT_EQ(SvrInfo, nullptr);
  qxSvrInfoInit();
  TSvrInfo* first = SvrInfo;
  ASSERT_NE(first, nullptr);
  // A second Init keeps the first record instead of replacing it, and after Final, Init can create
  // a new one.
  qxSvrInfoInit();
  EXPECT_EQ(SvrInfo, first);
  EXPECT_EQ(SvrInfo->XMLport(), 16001);
  qxSvrInfoFinal();
  EXPECT_EQ(SvrInfo, nullptr);
  qxSvrInfoInit();
  EXPECT_NE(SvrInfo, nullptr);
  qxSvrInfoFinal();
  qcXMLutilsFinal();
}

}  // namespace
