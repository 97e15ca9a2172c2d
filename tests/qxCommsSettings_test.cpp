/*
 * Checks how Comms reads and writes server-held settings, looks up barcodes, sends searches,
 * fetches records and drives the service request, reusing the file tests' fixture under its own
 * name. The typed GetQXini and SetQXini overloads convert between the text the server exchanges
 * and strings, integers, booleans, floats, date-times and string lists. Each test sets a canned
 * reply per request name, calls Comms, and compares the parameters the server recorded, in the
 * order they were sent. Value picks a single parameter out of such a record when only one field
 * matters.
 */
#include <string>

#include "CommsFilesFixture.h"

using namespace std::string_literals;

namespace {

using CommsSettingsTest = CommsFilesTest;

std::string Value(const Params& aParams, const std::string& aName) {
  for (const auto& [name, value] : aParams) {
    if (name == aName) return value;
  }
  return "<none>";
}

}  // namespace

TEST_F(CommsSettingsTest, TypedReadsConvertTheValueOrGiveTheDefault) {
  // Wraps the value in the Value attribute of the root of an iniget reply.
  auto reply = [&](const std::string& value) {
    server->SetReply("iniget", "<root Value=\"" + value + "\"/>");
  };
  // Surrounding spaces are trimmed from string reads.
  reply(" text ");
  EXPECT_EQ(Comms->GetQXini('A', "Sec", "Key", "def"), "text");
  reply("42");
  EXPECT_EQ(Comms->GetQXini('A', "Sec", "Key", int32_t{7}), 42);
  // Text that is not a number gives back the default 7.
  reply("abc");
  EXPECT_EQ(Comms->GetQXini('A', "Sec", "Key", int32_t{7}), 7);
  // Each default is the opposite of the expected result, so a read that fell back to its default
  // would fail. The values -1, 1 and TRUE read as true; 0 and False read as false.
  for (const auto& [text, expected] : std::vector<std::pair<std::string, bool>>{
           {"-1", true}, {"1", true}, {"TRUE", true}, {"0", false}, {"False", false}}) {
    reply(text);
    EXPECT_EQ(Comms->GetQXini('A', "Sec", "Key", !expected), expected) << text;
  }
  // Text that is neither form gives back the default, true here.
  reply("maybe");
  EXPECT_TRUE(Comms->GetQXini('A', "Sec", "Key", true));
  reply("1.5");
  EXPECT_FLOAT_EQ(Comms->GetQXini('A', "Sec", "Key", 2.0f), 1.5f);
  // 1e300 is beyond float range, so the default 2.0 is kept rather than an infinity.
  reply("1e300");
  EXPECT_FLOAT_EQ(Comms->GetQXini('A', "Sec", "Key", 2.0f), 2.0f);
  reply("45000.25");
  EXPECT_DOUBLE_EQ(Comms->GetQXini('A', "Sec", "Key", TDateTime{1.0}), 45000.25);
  reply("x");
  // Text that is not a number gives back the TDateTime default of 1.0.
  EXPECT_DOUBLE_EQ(Comms->GetQXini('A', "Sec", "Key", TDateTime{1.0}), 1.0);

  // Each read names the file, section, key and its default in text form.
  const auto reads = RequestsOf("iniget");
  // Indexes 0, 1 and 3 are the string read, the first integer read and the first boolean read.
  ASSERT_GE(reads.size(), 4u);
  EXPECT_EQ(reads[0].params, (Params{{"W", "A"}, {"S", "Sec"}, {"P", "Key"}, {"V", "def"}}));
  EXPECT_EQ(Value(reads[1].params, "V"), "7");
  // For the text -1 the default passed was !true, and it went out as 0. This shows booleans are
  // sent as digits, not as words.
  EXPECT_EQ(Value(reads[3].params, "V"), "0");  // the default false of "-1"
}

TEST_F(CommsSettingsTest, ReadsWithoutAReplyGiveDefaults) {
  // With empty replies every typed read falls back to its default, except two. The string read
  // returns empty text rather than def, and the list read clears the list and returns false. The
  // write reports failure.
  server->SetBehaviour(standin::Behaviour::Empty);
  EXPECT_EQ(Comms->GetQXini('A', "Sec", "Key", int32_t{7}), 7);
  EXPECT_TRUE(Comms->GetQXini('A', "Sec", "Key", true));
  EXPECT_EQ(Comms->GetQXini('A', "Sec", "Key", "def"), "");
  platform::StringList list({"old"});
  EXPECT_FALSE(Comms->GetQXini('A', "Sec", "Key", list));
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(Comms->SetQXini('A', "Sec", "Key", "v"));
}

TEST_F(CommsSettingsTest, ListsSplitOnlyAtTheListCharacter) {
  // The character reference &#18; is the 0x12 character, the only list separator, so the comma
  // stays inside b,c. A list read sends an empty default.
  server->SetReply("iniget", "<root Value=\"a&#18;b,c\"/>");
  platform::StringList list;
  EXPECT_TRUE(Comms->GetQXini('B', "Sec", "Key", list));
  EXPECT_EQ(list.items(), (std::vector<std::string>{"a", "b,c"}));
  EXPECT_EQ(Value(OnlyParams("iniget"), "V"), "");
}

TEST_F(CommsSettingsTest, TypedWritesSendTheValueText) {
  server->SetReply("iniset", "<root OK=\"1\"/>");
  // Spaces, the ampersand and the bar in section, key and value reach the server intact.
  EXPECT_TRUE(Comms->SetQXini('A', "My Sec", "Key&1", "a b|c"));
  EXPECT_TRUE(Comms->SetQXini('A', "S", "K", int32_t{-42}));
  EXPECT_TRUE(Comms->SetQXini('A', "S", "K", true));
  EXPECT_TRUE(Comms->SetQXini('A', "S", "K", false));
  EXPECT_TRUE(Comms->SetQXini('A', "S", "K", 1.5f));
  EXPECT_TRUE(Comms->SetQXini('A', "S", "K", TDateTime{45000.25}));
  EXPECT_TRUE(Comms->SetQXini('A', "S", "K", platform::StringList({"a", "b,c"})));
  const auto writes = RequestsOf("iniset");
  ASSERT_EQ(writes.size(), 7u);
  EXPECT_EQ(writes[0].params,
            (Params{{"W", "A"}, {"S", "My Sec"}, {"P", "Key&1"}, {"V", "a b|c"}}));
  // Integers go out signed, booleans as -1 and 0, floats and date-times in plain decimal, and
  // lists joined with 0x12. The literal is split after \x12 because a following b would otherwise
  // be taken into the hex escape.
  const std::vector<std::string> sent = {"-42",
                                         "-1",
                                         "0",
                                         "1.5",
                                         "45000.25",
                                         "a\x12"
                                         "b,c"};
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(Value(writes[i + 1].params, "V"), sent[i]) << i;
  }
  // A reply with OK other than 1 makes the write fail.
  server->SetReply("iniset", "<root OK=\"0\"/>");
  EXPECT_FALSE(Comms->SetQXini('A', "S", "K", "v"));
}

TEST_F(CommsSettingsTest, SectionsAreReadAsLinesAndWrittenAfterClearing) {
  // Each child element of the reply becomes a Name=value line, replacing the list's stale content.
  server->SetReply("inisection", "<root OK=\"1\"><Alpha>1</Alpha><Beta>two words</Beta></root>");
  platform::StringList section({"stale"});
  EXPECT_TRUE(Comms->GetQXiniSection('A', "Sec", section));
  EXPECT_EQ(section.items(), (std::vector<std::string>{"Alpha=1", "Beta=two words"}));
  EXPECT_EQ(OnlyParams("inisection"), (Params{{"W", "A"}, {"S", "Sec"}}));

  server->SetReply("iniclear", "<root OK=\"1\"/>");
  server->SetReply("iniset", "<root OK=\"1\"/>");
  // The section is cleared with iniclear before any write. Each line splits at its first equals
  // sign: a=1=2 writes key a with value 1=2, and b, which has none, writes an empty value.
  EXPECT_TRUE(Comms->SetQXiniSection('A', "Sec", platform::StringList({"a=1=2", "b"})));
  const auto writes = RequestsOf("iniset");
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].params, (Params{{"W", "A"}, {"S", "Sec"}, {"P", "a"}, {"V", "1=2"}}));
  EXPECT_EQ(writes[1].params, (Params{{"W", "A"}, {"S", "Sec"}, {"P", "b"}, {"V", ""}}));

  // The first write the server refuses ends the section.
  server->SetReply("iniset", "<root OK=\"0\"/>");
  // The count rises only from two to three, so the refused first line stops b=2 from being sent.
  EXPECT_FALSE(Comms->SetQXiniSection('A', "Sec", platform::StringList({"a=1", "b=2"})));
  EXPECT_EQ(RequestsOf("iniset").size(), 3u);
  // A section that cannot be cleared is not written.
  server->SetReply("iniclear", "<root OK=\"0\"/>");
  // A refused clear sends no iniset at all, so the count stays at three.
  EXPECT_FALSE(Comms->SetQXiniSection('A', "Sec", platform::StringList({"a=1"})));
  EXPECT_EQ(RequestsOf("iniset").size(), 3u);
}

TEST_F(CommsSettingsTest, BarcodesAreLookedUpOnlyWhenNotBlank) {
  char kind = 'x';
  int32_t id = 5;
  std::string maker = "m", text = "t", coll = "c";
  // A blank barcode sends no request and resets every output: kind to ?, id to 0 and the three
  // strings to empty.
  EXPECT_FALSE(Comms->FindBarcode("   ", kind, id, maker, text, coll));
  EXPECT_EQ(kind, '?');
  EXPECT_EQ(id, 0);
  EXPECT_EQ(maker + text + coll, "");
  EXPECT_TRUE(server->Requests().empty());

  server->SetReply("barcode",
                   "<root><type>Resource</type><id>12</id><txt>Smith</txt><info>A title</info>"
                   "<coll>Fiction</coll></root>");
  // The code is trimmed before it goes out as bc. The type Resource becomes its first letter R, id
  // is read as an integer, and txt, info and coll fill maker, text and coll.
  EXPECT_TRUE(Comms->FindBarcode(" B0012 ", kind, id, maker, text, coll));
  EXPECT_EQ(OnlyParams("barcode"), (Params{{"bc", "B0012"}}));
  EXPECT_EQ(kind, 'R');
  EXPECT_EQ(id, 12);
  EXPECT_EQ(maker, "Smith");
  EXPECT_EQ(text, "A title");
  EXPECT_EQ(coll, "Fiction");

  // Without a type element the reply does not count as found, and kind and id are reset as for a
  // blank code.
  server->SetReply("barcode", "<root><id>12</id></root>");
  EXPECT_FALSE(Comms->FindBarcode("B0012", kind, id, maker, text, coll));
  EXPECT_EQ(kind, '?');
  EXPECT_EQ(id, 0);
}

TEST_F(CommsSettingsTest, SearchSendsEachArgumentInItsPlace) {
  server->SetReply("search", "<root><count>2</count><dt>1</dt><r/><r/></root>");
  TSearchRequest search;
  search.SrchQry = "q & a";
  search.W1 = "w1", search.W2 = "w2", search.W3 = "w3", search.W4 = "w4";
  search.F1 = "f1", search.F2 = "f2", search.F3 = "f3", search.F4 = "f4";
  search.B2 = 2, search.B3 = 3, search.B4 = 4;
  search.CollListText = "1,2";
  search.HideLost = true;
  search.HideOrdered = false;
  search.MaxCount = 50;
  search.SearchMode = 9;
  TXMLDoc doc = XMLnewDoc("root");
  EXPECT_TRUE(Comms->QXsearch(search, doc));
  // The parameters go out in a fixed order, with each joining value B placed before its word and
  // field. HideLost true is sent as -1 and HideOrdered false as 0. T and V carry values not set on
  // search.
  EXPECT_EQ(OnlyParams("search"), (Params{{"T", "1"},
                                          {"SQ", "q & a"},
                                          {"W1", "w1"},
                                          {"F1", "f1"},
                                          {"B2", "2"},
                                          {"W2", "w2"},
                                          {"F2", "f2"},
                                          {"B3", "3"},
                                          {"W3", "w3"},
                                          {"F3", "f3"},
                                          {"B4", "4"},
                                          {"W4", "w4"},
                                          {"F4", "f4"},
                                          {"CL", "1,2"},
                                          {"HL", "-1"},
                                          {"HO", "0"},
                                          {"V", "true"},
                                          {"N", "50"}}));
  // The reply replaces the caller's document, so its count element is found there.
  EXPECT_TRUE(XMLfindNode(doc->document_element(), "count"));
}

TEST_F(CommsSettingsTest, RecordRequestsFillTheDocument) {
  TXMLDoc doc = XMLnewDoc("root");
  server->SetReply("resourceget", "<root><title>Found</title></root>");
  // XMLresource sends the id and loads the reply into doc, where its title is read.
  EXPECT_TRUE(Comms->XMLresource(17, doc));
  EXPECT_EQ(XMLgetValue(doc->document_element(), "title", ""), "Found");
  EXPECT_EQ(OnlyParams("resourceget"), (Params{{"id", "17"}}));

  server->SetReply("patronget", "<root/>");
  // A reply whose root is empty makes XMLpatron fail. The level and group requests also fail, and
  // only the parameter each sends is checked.
  EXPECT_FALSE(Comms->XMLpatron(3, doc));
  EXPECT_FALSE(Comms->XMLlevel(4, doc));
  EXPECT_FALSE(Comms->XMLgroup(5, doc));
  EXPECT_EQ(OnlyParams("levelget"), (Params{{"level", "4"}}));
  EXPECT_EQ(OnlyParams("groupget"), (Params{{"group", "5"}}));

  TCircRequest circ;
  circ.Action = 'I';
  // PC is filled but is not among the parameters sent below.
  circ.PC = "not sent";
  circ.Lib = 1, circ.Rid = 2, circ.Rcc = 3, circ.Pid = 4, circ.Pgrp = 5, circ.Plev = 6;
  circ.Rtitle = "T", circ.Risbn = "978", circ.Rbc = "B1", circ.Pfn = "Ann", circ.Pgn = "Lee";
  circ.Price = 12.5f;
  circ.DD = 45000.5;
  server->SetReply("circ", "<root><ok>1</ok></root>");
  EXPECT_TRUE(Comms->XMLcirc(circ, doc));
  // Each field goes under its own letter: Price as acqprice in decimal, and DD as a day count
  // under D.
  EXPECT_EQ(OnlyParams("circ"), (Params{{"A", "I"},
                                        {"L", "1"},
                                        {"R", "2"},
                                        {"X", "3"},
                                        {"T", "T"},
                                        {"I", "978"},
                                        {"acqprice", "12.5"},
                                        {"B", "B1"},
                                        {"P", "4"},
                                        {"F", "Ann"},
                                        {"G", "Lee"},
                                        {"C", "5"},
                                        {"V", "6"},
                                        {"D", "45000.5"}}));
}

TEST_F(CommsSettingsTest, ServiceRequestsReportACompletedRequest) {
  server->SetReply("service", "<root msg=\"Running\"/>");
  // Restart sends action R and status sends action S, both with the service name under C. Status
  // copies the reply's msg attribute into msg.
  EXPECT_TRUE(Comms->XMLsvcRestart("QX8 svc"));
  std::string msg;
  EXPECT_TRUE(Comms->XMLsvcStatus("QX8 svc", msg));
  EXPECT_EQ(msg, "Running");
  const auto requests = RequestsOf("service");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].params, (Params{{"A", "R"}, {"C", "QX8 svc"}}));
  EXPECT_EQ(requests[1].params, (Params{{"A", "S"}, {"C", "QX8 svc"}}));

  // With empty replies both calls fail and msg is cleared.
  server->SetBehaviour(standin::Behaviour::Empty);
  EXPECT_FALSE(Comms->XMLsvcRestart("QX8 svc"));
  EXPECT_FALSE(Comms->XMLsvcStatus("QX8 svc", msg));
  EXPECT_EQ(msg, "");
}
