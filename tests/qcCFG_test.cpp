/*
 * Tests TCFG, a settings store kept as an XML document under a root element that carries a changed
 * stamp. Values live in child elements and attributes under slash-separated key paths. Typed
 * getters fall back to a default when the text does not parse, and lists are joined with the
 * record separator. The fixture brackets each test with the XML unit's init and final calls and
 * gives it a temporary folder, and tree() turns a document into comparable text.
 */
#include "qcCFG.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "TempMachineRoot.h"

namespace {

class CFG : public ::testing::Test {
 protected:
  void SetUp() override { qcXMLutilsInit(); }
  void TearDown() override { qcXMLutilsFinal(); }

  std::string path(const std::string& name) const { return machine_.path() + "/" + name; }

  TempMachineRoot machine_;
};

// The document text from the root on, with LF lines and the stamp blanked.
std::string tree(const TCFG& cfg) {
  std::string text = cfg.XML();
  // Drops the first CRLF-ended line so that the text starts at the root element, as the
  // comparisons below expect.
  text.erase(0, text.find("\r\n") + 2);
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  // The stamp differs from run to run, so its exact attribute is replaced by a star; only the
  // first occurrence is changed.
  const std::string stamp = "changed=\"" + std::to_string(cfg.Changed()) + "\"";
  const std::size_t at = out.find(stamp);
  if (at != std::string::npos) out.replace(at, stamp.size(), "changed=\"*\"");
  return out;
}

TEST_F(CFG, NewStoreHoldsOnlyTheStampAndItReadsBackAsWritten) {
  const int64_t before = XMLstampNow();
  TCFG cfg;
  const int64_t after = XMLstampNow();
  EXPECT_EQ(tree(cfg), "<root changed=\"*\" />\n");
  EXPECT_GE(cfg.Changed(), before);
  EXPECT_LE(cfg.Changed(), after);
  // The stamp is a 64-bit count already past INT32_MAX, so storing it in 32 bits would lose it.
  EXPECT_GT(cfg.Changed(), int64_t{INT32_MAX});  // beyond a 32-bit reading

  cfg.SaveAs(path("new.cfg"));
  TCFG loaded;
  loaded.LoadFromCFG(path("new.cfg"));
  pugi::xml_node root = loaded.KeyNode("");
  EXPECT_STREQ(root.name(), "root");
  EXPECT_STREQ(root.first_attribute().name(), "changed");
  EXPECT_FALSE(root.first_attribute().next_attribute());
  EXPECT_FALSE(root.first_child());
}

TEST_F(CFG, KeyPathsAreTrimmedCaseInsensitiveAndShared) {
  TCFG cfg;
  cfg.SetValue("Server/Paths", "Data", "C:\\Data");
  EXPECT_EQ(tree(cfg),
            "<root changed=\"*\">\n  <Server>\n    <Paths>\n      <Data>C:\\Data</Data>\n"
            "    </Paths>\n  </Server>\n</root>\n");
  const struct {
    const char* key;
    const char* name;
  } same[] = {{"server/paths", "data"}, {" Server / Paths ", "DATA"}, {"Server//Paths/", "Data"}};
  // Key paths match regardless of case. Blanks around the parts, and empty parts between or after
  // slashes, are ignored.
  for (const auto& c : same) EXPECT_EQ(cfg.GetValue(c.key, c.name, "none"), "C:\\Data") << c.key;
  EXPECT_EQ(cfg.KeyNode("a / b"), cfg.KeyNode("a/b"));
  EXPECT_EQ(cfg.KeyNode(" "), cfg.KeyNode(""));
  EXPECT_STREQ(cfg.KeyNode("").name(), "root");
  EXPECT_THROW(cfg.KeyNode("a/1b"), EXMLError);  // not an element name
}

TEST_F(CFG, ReadsCreateTheKeyButNotTheValueUnlessAutoSave) {
  TCFG cfg;
  // A missing value returns the default untouched, blanks included, yet the read still creates the
  // key element.
  EXPECT_EQ(cfg.GetValue("K", "Missing", " spaced "), " spaced ");
  EXPECT_EQ(tree(cfg), "<root changed=\"*\">\n  <K />\n</root>\n");
  cfg.SetAutoSave(true);
  // With AutoSave on, the first read writes the default, so the later read with 7 finds 16001.
  EXPECT_EQ(cfg.GetValue("K", "Port", 16001), 16001);
  EXPECT_EQ(cfg.GetValue("K", "Port", 7), 16001);
  EXPECT_EQ(tree(cfg), "<root changed=\"*\">\n  <K>\n    <Port>16001</Port>\n  </K>\n</root>\n");
}

TEST_F(CFG, TypedValuesRoundTripAndBadTextGivesTheDefault) {
  TCFG cfg;
  cfg.SetValue("T", "Int", -42);
  cfg.SetValue("T", "Yes", true);
  cfg.SetValue("T", "No", false);
  cfg.SetValue("T", "Single", 0.1f);
  cfg.SetValue("T", "When", 45000.5);
  EXPECT_EQ(cfg.GetValue("T", "Int", 0), -42);
  EXPECT_TRUE(cfg.GetValue("T", "Yes", false));
  EXPECT_FALSE(cfg.GetValue("T", "No", true));
  EXPECT_EQ(cfg.GetValue("T", "Single", 0.0f), 0.1f);
  // A float is written as its shortest text, 0.1, and reads back as the same float.
  EXPECT_EQ(cfg.GetValue("T", "Single", ""), "0.1");
  EXPECT_EQ(cfg.GetValue("T", "When", 0.0), 45000.5);
  EXPECT_EQ(cfg.GetValue("T", "Yes", ""), "1");

  const struct {
    const char* text;
    int32_t asInt;
    bool asBool;
    float asSingle;
  } bad[] = {{"abc", 9, false, 9.0f},
             {"true", 9, false, 9.0f},
             {"1e40", 9, false, 9.0f},  // beyond a single
             {"12", 12, false, 12.0f}};
  // Each bad text gives the default for the int and the float, while 12 parses as both numbers.
  // The bool reads false for every one of these texts, including true and 12.
  for (const auto& c : bad) {
    cfg.SetValue("B", "V", c.text);
    EXPECT_EQ(cfg.GetValue("B", "V", 9), c.asInt) << c.text;
    EXPECT_EQ(cfg.GetValue("B", "V", true), c.asBool) << c.text;
    EXPECT_EQ(cfg.GetValue("B", "V", 9.0f), c.asSingle) << c.text;
  }
}

TEST_F(CFG, StringListsUseTheRecordSeparatorAndQuoteWhatWouldBeLost) {
  TCFG cfg;
  const platform::StringList lists[] = {
      platform::StringList({"alpha", "beta gamma"}),
      platform::StringList({"say \"hi\"",
                            "a\x1e"
                            "b",
                            ""}),
      platform::StringList({" lead", "trail ", ""}),
      platform::StringList({""}),
      platform::StringList(),
  };
  // Each list is written both as element text and as an attribute and must read back equal.
  // GetList replaces whatever the target held, as the stale entry shows.
  for (const auto& list : lists) {
    cfg.SetValue("L", "V", list);
    cfg.SetAttr("L", "A", list);
    platform::StringList back({"stale"});
    cfg.GetList("L", "V", back);
    EXPECT_EQ(back, list) << CFGlistToStr(list);
    EXPECT_EQ(cfg.GetAttr("L", "A", platform::StringList({"def"})), list) << CFGlistToStr(list);
  }
  EXPECT_EQ(CFGlistToStr(platform::StringList({"alpha", "beta gamma"})),
            "alpha\x1e"
            "beta gamma");
  // An item holding a quote is quoted with its inner quotes doubled, while an item without special
  // characters stays bare.
  EXPECT_EQ(CFGlistToStr(platform::StringList({"say \"hi\"", "x"})), "\"say \"\"hi\"\"\"\x1ex");
  EXPECT_EQ(cfg.GetAttr("L", "Missing", platform::StringList({"def"})),
            platform::StringList({"def"}));
}

TEST_F(CFG, EnsureValueFillsOnlyBlankValuesWithNonEmptyText) {
  TCFG cfg;
  cfg.SetValue("E", "Full", "kept");
  cfg.SetValue("E", "Blank", "   ");
  // EnsureValue writes only where the stored text is blank after trimming. An empty new text
  // writes nothing, not even the element.
  cfg.EnsureValue("E", "Full", "new");
  cfg.EnsureValue("E", "Blank", "filled");
  cfg.EnsureValue("E", "Missing", 5);
  cfg.EnsureValue("E", "Nothing", "");
  EXPECT_EQ(cfg.GetValue("E", "Full", ""), "kept");
  EXPECT_EQ(cfg.GetValue("E", "Blank", ""), "filled");
  EXPECT_EQ(cfg.GetValue("E", "Missing", 0), 5);
  EXPECT_FALSE(XMLfindNode(cfg.KeyNode("E"), "Nothing"));
}

TEST_F(CFG, AttributesEnsureKeepsExistingEvenEmptyAndBooleansReadOnlyOne) {
  TCFG cfg;
  cfg.SetAttr("A", "Name", "  padded  ");
  cfg.SetAttr("A", "Empty", "");
  cfg.SetAttr("A", "Flag", "true");
  cfg.SetAttr("A", "Count", " 7 ");
  cfg.EnsureAttr("A", "Name", "other");
  // EnsureAttr keeps any existing attribute, even an empty one, unlike EnsureValue.
  cfg.EnsureAttr("A", "Empty", "other");
  cfg.EnsureAttr("A", "New", 3.5f);
  EXPECT_EQ(cfg.GetAttr("A", "Name", "def"), "padded");
  EXPECT_EQ(cfg.GetAttr("A", "Empty", "def"), "");
  EXPECT_EQ(cfg.GetAttr("A", "New", 0.0f), 3.5f);
  // The text true does not read as a true boolean.
  EXPECT_FALSE(cfg.GetAttr("A", "Flag", true));
  EXPECT_TRUE(cfg.GetAttr("A", "MissingFlag", true));
  EXPECT_EQ(cfg.GetAttr("A", "Count", 0), 7);
  EXPECT_EQ(cfg.GetAttr("A", "Empty", 4), 4);
  EXPECT_EQ(cfg.GetAttr("A", "Missing", "def"), "def");
  EXPECT_EQ(cfg.GetAttr("A", "Missing", 45000.25), 45000.25);
}

TEST_F(CFG, SaveAndLoadRoundTripAndFailedLoadsKeepTheStore) {
  TCFG cfg;
  cfg.SetValue("Server/Paths", "Data", "C:\\Data");
  cfg.SetAttr("Server", "Port", 16001);
  cfg.SetValue("Lists", "Fields", platform::StringList({"Title", "Notes"}));
  cfg.SaveAs(path("settings.cfg"));
  EXPECT_EQ(cfg.FileName(), path("settings.cfg"));

  TCFG loaded;
  loaded.LoadFromCFG(path("settings.cfg"));
  EXPECT_EQ(tree(loaded), tree(cfg));
  EXPECT_EQ(loaded.GetAttr("server", "Port", 0), 16001);

  std::ofstream(path("broken.cfg")) << "<root><open></root>";
  // A load that fails to parse throws and leaves both the file name and the content as they were.
  EXPECT_THROW(loaded.LoadFromCFG(path("broken.cfg")), EXMLError);
  EXPECT_EQ(loaded.FileName(), path("settings.cfg"));
  EXPECT_EQ(loaded.GetValue("Server/Paths", "Data", ""), "C:\\Data");

  // A missing file gives an empty store named after that file and does not create it.
  loaded.LoadFromCFG(path("missing.cfg"));
  EXPECT_EQ(loaded.FileName(), path("missing.cfg"));
  EXPECT_EQ(tree(loaded), "<root changed=\"*\" />\n");
  EXPECT_FALSE(std::filesystem::exists(path("missing.cfg")));

  TCFG unnamed;
  // Saving with no file name, or into a missing folder, throws EXMLError.
  EXPECT_THROW(unnamed.Save(), EXMLError);
  EXPECT_THROW(unnamed.SaveAs(path("no/such/folder.cfg")), EXMLError);
}

TEST_F(CFG, XMLPropertyReplacesTheDocumentAndRestamps) {
  TCFG cfg;
  // SetXML takes any root name and replaces the stamp with the current time.
  cfg.SetXML("<Settings changed=\"45000.5\"><A>1</A></Settings>");
  EXPECT_EQ(cfg.GetValue("", "a", 0), 1);
  EXPECT_GE(cfg.Changed(), XMLstampNow() - 1);
  EXPECT_EQ(tree(cfg), "<Settings changed=\"*\">\n  <A>1</A>\n</Settings>\n");
  EXPECT_THROW(cfg.SetXML("not xml"), EXMLError);
  EXPECT_EQ(cfg.GetValue("", "A", 0), 1);
}

}  // namespace
