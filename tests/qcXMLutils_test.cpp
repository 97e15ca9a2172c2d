/*
 * Tests the XML helper layer over pugixml: the text forms of reals and booleans, creating,
 * printing and loading documents from text and files, finding, creating, clearing and copying
 * nodes, typed reads and writes of element and attribute values, and the global reader-writer
 * lock. Value readers and writers throw while XMLlock is null, so tests that use them run in the
 * XMLutils fixture, which calls qcXMLutilsInit before each test and qcXMLutilsFinal after it.
 * Tests of text forms, documents and nodes run without it. The locale tests switch the C locale
 * only for their own lifetime and skip themselves when no comma locale is installed.
 */
#include "qcXMLutils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "DateTime.h"
#include "TempDir.h"
#include "TestFiles.h"

namespace {

// Gives every test that reads or writes values a live lock and removes it afterwards.
class XMLutils : public ::testing::Test {
 protected:
  void SetUp() override { qcXMLutilsInit(); }
  void TearDown() override { qcXMLutilsFinal(); }
};

// Switches the C locale to one that writes "1,5" for its lifetime.
class CommaLocale {
 public:
  // The locale name is copied because the string that setlocale returns may be overwritten by
  // later setlocale calls.
  CommaLocale() : saved_(std::setlocale(LC_ALL, nullptr)) {
    // The first candidate that both exists and really uses a comma is kept; a locale may exist yet
    // use a dot.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"}) {
      if (std::setlocale(LC_ALL, name) && std::string(std::localeconv()->decimal_point) == ",") {
        active_ = true;
        return;
      }
    }
    // When no candidate fits, the original locale is put back and active() stays false.
    std::setlocale(LC_ALL, saved_.c_str());
  }
  // Restoring here keeps the switched locale from leaking into later tests.
  ~CommaLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
  bool active() const { return active_; }

 private:
  std::string saved_;
  bool active_ = false;
};

// GTEST_SKIP returns from the function it appears in, so the macro must be used in the test body
// itself and not in a helper.
#define REQUIRE_COMMA_LOCALE(locale)                                       \
  if (!(locale).active())                                                  \
  GTEST_SKIP() << "no locale with a comma decimal separator is installed " \
                  "(scripts/setup.sh generates de_DE.UTF-8)"

TXMLDoc parse(const char* text) { return XMLloadDoc(text); }

pugi::xml_node root(const TXMLDoc& doc) { return doc->document_element(); }

// The document's text without the declaration and with LF lines, for
// comparing trees.
std::string tree(const TXMLDoc& doc) {
  // Everything up to and including the first CRLF (the declaration line) is dropped, then every CR
  // is removed: "<?xml ...?>\r\n<root />\r\n" becomes "<root />\n".
  std::string text = XMLdocText(doc);
  text.erase(0, text.find("\r\n") + 2);
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

// Whole seconds from a day count, truncated: the scale used for the root's changed attribute in
// WritesAppendOnceAndStampTheRoot.
int64_t stampAt(TDateTime t) { return static_cast<int64_t>(t * 86400); }

// ---- Text forms ---------------------------------------------------------

struct RealWrite {
  // Writes give at most 15 significant digits (1/3 gives fifteen threes), no trailing zeros, and
  // exponent form for very large or small values, with at least two exponent digits ("1e-07").
  double value;
  const char* text;
} const kRealWrites[] = {
    {1.5, "1.5"},
    {0.1, "0.1"},
    {100, "100"},
    {-0.25, "-0.25"},
    {1.0 / 3, "0.333333333333333"},
    {45123.5, "45123.5"},
    {45123.123456789, "45123.123456789"},
    {1e20, "1e+20"},
    {1e-7, "1e-07"},
    {0, "0"},
    {123456789012345.0, "123456789012345"},
};

// Leading blanks are accepted and trailing ones are not; "1,5" reads only under a comma locale;
// inf, nan, hex and the overflowing 1e400 all give the default.
struct RealRead {
  const char* text;
  std::optional<double> dotLocale, commaLocale;  // empty: gives the default
} const kRealReads[] = {
    {"1.5", 1.5, 1.5}, {"1,5", {}, 1.5},    {"-2.25e3", -2250, -2250},
    {"+3", 3, 3},      {" 1.5", 1.5, 1.5},  {"1.5 ", {}, {}},
    {".5", 0.5, 0.5},  {"5.", 5, 5},        {"1E-2", 0.01, 0.01},
    {"", {}, {}},      {"   ", {}, {}},     {"abc", {}, {}},
    {"1.2.3", {}, {}}, {"1.5,2", {}, {}},   {"1e", {}, {}},
    {"inf", {}, {}},   {"nan", {}, {}},     {"0x10", {}, {}},
    {"1e400", {}, {}}, {"1.000,5", {}, {}}, {"-", {}, {}},
};

// Writes must be identical under either locale. Reads use -99 as the default, a value no entry
// parses to, so a wrongly accepted text shows up as a mismatch.
void checkRealForms(bool commaLocale) {
  for (const RealWrite& w : kRealWrites) EXPECT_EQ(XMLfloatToStr(w.value), w.text) << w.value;
  for (const RealRead& r : kRealReads) {
    const std::optional<double>& want = commaLocale ? r.commaLocale : r.dotLocale;
    EXPECT_EQ(XMLstrToFloatDef(r.text, -99), want.value_or(-99)) << '"' << r.text << '"';
  }
}

TEST(XMLtextForms, RealsUseDotWhateverTheLocale) { checkRealForms(false); }

TEST(XMLtextForms, RealsUnderCommaLocale) {
  CommaLocale locale;
  REQUIRE_COMMA_LOCALE(locale);
  checkRealForms(true);
}

// The error message quotes the rejected text.
TEST(XMLtextForms, StrToFloatNamesBadText) {
  EXPECT_EQ(XMLstrToFloat("2.5"), 2.5);
  try {
    XMLstrToFloat("12x");
    FAIL() << "no error";
  } catch (const EXMLError& e) {
    EXPECT_STREQ(e.what(), "'12x' is not a valid floating point value");
  }
}

// Each read is checked with both defaults, so a default can never pass as a parsed value; only 1,
// 0, and true or false in any letter case parse, and a leading blank, "yes", "2" or "-1" do not.
TEST(XMLtextForms, Booleans) {
  EXPECT_EQ(XMLboolToStr(true), "1");
  EXPECT_EQ(XMLboolToStr(false), "0");
  struct Case {
    const char* text;
    std::optional<bool> value;
  } cases[] = {{"1", true}, {"true", true}, {"TRUE", true}, {"0", false}, {"False", false},
               {"yes", {}}, {"", {}},       {" 1", {}},     {"2", {}},    {"-1", {}}};
  for (const Case& c : cases) {
    EXPECT_EQ(XMLstrToBoolDef(c.text, true), c.value.value_or(true)) << c.text;
    EXPECT_EQ(XMLstrToBoolDef(c.text, false), c.value.value_or(false)) << c.text;
  }
}

// ---- Documents and nodes --------------------------------------------------

TEST(XMLdocs, NewDocRootName) {
  // Root names are trimmed, an empty or blank name gives "root", and text that is no XML name
  // throws.
  struct Case {
    const char* given;
    const char* root;
  } cases[] = {{"", "root"}, {"   ", "root"}, {" cfg \t", "cfg"}, {"Server", "Server"}};
  for (const Case& c : cases) EXPECT_STREQ(root(XMLnewDoc(c.given)).name(), c.root) << c.given;
  for (const char* bad : {"a b", "1st", "<x>"}) EXPECT_THROW(XMLnewDoc(bad), EXMLError) << bad;
}

TEST(XMLdocs, TextIsIndentedUtf8WithCrLfLines) {
  // Printing adds a UTF-8 declaration, two-space indentation, CRLF line ends and escapes, and
  // writes empty elements as "<empty />"; a null document throws.
  TXMLDoc doc = parse("<root a=\"x&amp;y\"><item>café &lt;1&gt;</item><empty/></root>");
  EXPECT_EQ(XMLdocText(doc),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<root a=\"x&amp;y\">\r\n"
            "  <item>café &lt;1&gt;</item>\r\n"
            "  <empty />\r\n"
            "</root>\r\n");
  EXPECT_THROW(XMLdocText(nullptr), EXMLError);
}

// A CRLF inside element text comes back as LF, and the absence of "\r\r" shows that no line end is
// doubled on printing.
TEST_F(XMLutils, TextWithLineBreaksSurvivesPrintingAndParsing) {
  TXMLDoc doc = XMLnewDoc("root");
  XMLsetValue(root(doc), "Notes", "one\ntwo\r\nthree");
  XMLsetAttr(root(doc), "a", "x\ny");
  const std::string text = XMLdocText(doc);
  EXPECT_EQ(text.find("\r\r"), std::string::npos);
  TXMLDoc back = XMLloadDoc(text);
  EXPECT_EQ(XMLgetValue(root(back), "Notes", ""), "one\ntwo\nthree");
  EXPECT_EQ(XMLgetAttr(root(back), "a", ""), "x\ny");
}

// Parser messages carry the "Invalid XML: " prefix, with the offset appended except when no
// document element was found.
TEST(XMLdocs, LoadRejectsMalformedText) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"<root><a></root>", "Invalid XML: Start-end tags mismatch at offset 11"},
      {"", "Invalid XML: No document element found"},
      {"<!-- only a comment -->", "Invalid XML: No document element found"},
      {"<root a=1/>", "Invalid XML: Error parsing element attribute at offset 8"},
  };
  for (const Case& c : cases) {
    try {
      XMLloadDoc(c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const EXMLError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// References to declared entities stay as literal text, while the character reference &#65; and
// the predefined &amp; are decoded.
TEST(XMLdocs, LoadNeverExpandsDeclaredEntities) {
  const std::string text =
      "<!DOCTYPE r [<!ENTITY big \"boom\"><!ENTITY ext SYSTEM \"file:///etc/passwd\">]>"
      "<r><a>&big;&ext;</a><b>&#65;&amp;</b></r>";
  TXMLDoc doc = parse(text.c_str());
  EXPECT_STREQ(root(doc).child_value("a"), "&big;&ext;");
  EXPECT_STREQ(root(doc).child_value("b"), "A&");

  // Nor does the in-place parse the catalogue is read with.
  TempDir dir;
  const std::string path = dir.file("doc.xml");
  std::ofstream(path, std::ios::binary) << text;
  TXMLText kept;
  // kept is declared before the call and stays in scope for as long as inPlace is read.
  TXMLDoc inPlace = XMLloadFileInPlace(path, kept, pugi::parse_default | pugi::parse_embed_pcdata);
  EXPECT_STREQ(inPlace->document_element().child("a").text().get(), "&big;&ext;");
  EXPECT_STREQ(inPlace->document_element().child("b").text().get(), "A&");
}

// The UTF-16 text, with its byte order mark, is passed as raw bytes and must come back as UTF-8.
TEST(XMLdocs, LoadConvertsUtf16) {
  const std::u16string text = u"\uFEFF<r><t>caf\u00E9</t></r>";
  TXMLDoc doc = XMLloadDoc(
      std::string_view(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t)));
  EXPECT_STREQ(root(doc).child_value("t"), "café");
}

TEST(XMLdocs, SaveAndLoadFiles) {
  // A folder of its own, so the entry count below sees only what this test makes.
  char dirTemplate[] = "/tmp/xmlutilsXXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::filesystem::path dir = dirTemplate;
  const std::string path = dir / "doc.xml";

  // A link planted where a writer might put its temporary file is never
  // written through.
  const std::string victim = dir / "victim.txt";
  { std::ofstream(victim) << "keep"; }
  // If saving wrote through this link, victim.txt would no longer read "keep".
  std::filesystem::create_symlink(victim, path + ".tmp");

  TXMLDoc doc = parse("<root><v>1</v></root>");
  // The document is saved twice so that the second save has to replace an existing file.
  XMLsaveFile(doc, path);
  root(doc).child("v").text().set("2");
  XMLsaveFile(doc, path);  // replaces the file
  EXPECT_EQ(tree(XMLloadFile(path)), tree(doc));
  EXPECT_EQ(ReadFile(victim), "keep");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 3)
      << "the file, the victim and the link; no temporary left";

  try {
    XMLloadFile((dir / "missing.xml").string());
    ADD_FAILURE() << "no error";
  } catch (const EXMLError& e) {
    // The error names the file as well as the reason.
    EXPECT_NE(std::string(e.what()).find("missing.xml: Invalid XML: File was not found"),
              std::string::npos)
        << e.what();
  }
  EXPECT_THROW(XMLsaveFile(doc, (dir / "no" / "such" / "dir.xml").string()), EXMLError);
  // mkdtemp folders are not removed automatically.
  std::filesystem::remove_all(dir);
}

// Files are read and parsed exactly as the library's own file loader reads
// them: the same tree, or the same reason at the same offset.
TEST(XMLdocs, LoadFileReadsAsTheLibraryLoader) {
  using namespace std::string_literals;
  // Each code unit becomes its low byte followed by its high byte, so 'r' (0x0072) becomes "r\0".
  auto utf16le = [](std::u16string_view text) {
    std::string bytes;
    for (char16_t c : text) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    return bytes;
  };
  const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
  // The files cover mixed line ends, a UTF-8 mark, empty and cut-off text, mismatched tags, an
  // unfinished declaration, zero-padded bytes, UTF-16 whole, with a stray byte and cut off, and
  // Latin-1 whole and cut off. The s suffix keeps the embedded zero bytes, which a plain C string
  // would stop at.
  const std::string files[] = {
      "<?xml version=\"1.0\"?>\n<r>\r\n  <t a=\"1\">caf\xC3\xA9 &amp; <![CDATA[x]]> y</t>\r</r>\n",
      "\xEF\xBB\xBF<r><t>marked</t></r>",
      "",
      "<r>",
      "<r",
      "<r><t>tex",
      "<r></t>",
      "<?xml version",
      "\x00<\x00r\x00/\x00>"s,
      utf16le(u"\uFEFF<r><t>caf\u00E9</t></r>"),
      utf16le(u"\uFEFF<r><t>caf\u00E9</t></r>") + "<",
      utf16le(u"\uFEFF<r><t>caf"),
      latin1 + "<r><t>caf\xE9</t></r>",
      latin1 + "<r><t>caf\xE9",
      latin1 + "<r><t>cafe",
  };
  TempDir dir;
  // A folder is no file to read: the library's loader asks for a buffer as
  // large as its seek end and reports running out of memory; ours reports a
  // read error.
  const std::string folder = dir.file("folder");
  std::filesystem::create_directory(folder);
  // The missing file and the folder come first, then one file per entry above.
  std::vector<std::string> paths = {dir.file("missing.xml"), folder};
  for (std::size_t i = 0; i < std::size(files); ++i) {
    paths.push_back(dir.file("f" + std::to_string(i) + ".xml"));
    std::ofstream(paths.back(), std::ios::binary) << files[i];
  }
  for (const std::string& path : paths) {
    // Only the folder keeps this message, since its expectation cannot come from the library
    // loader.
    std::string wanted = path + ": Invalid XML: Error reading from file/stream at offset 0";
    if (path != folder) {
      auto expected = std::make_shared<pugi::xml_document>();
      const pugi::xml_parse_result result = expected->load_file(path.c_str());
      // Success must give the same tree; failure must give the path, the prefix and the library's
      // own description.
      wanted = result ? tree(expected) : path + ": Invalid XML: " + result.description();
      // The offset is appended on the same rule as in LoadRejectsMalformedText.
      if (!result && result.status != pugi::status_no_document_element)
        wanted += " at offset " + std::to_string(result.offset);
    }
    // The copying loader and the in-place loader must both match the expectation.
    for (bool inPlace : {false, true}) {
      std::string got;
      try {
        // Declared inside the try, so the text outlives the tree() call that reads the document.
        TXMLText text;
        got =
            tree(inPlace ? XMLloadFileInPlace(path, text, pugi::parse_default) : XMLloadFile(path));
      } catch (const EXMLError& e) {
        got = e.what();
      }
      EXPECT_EQ(got, wanted) << path;
    }
  }
}

// A parse that keeps an element's first text run in the element itself
// leaves the values the readers see as they were.
TEST_F(XMLutils, ValuesReadAlikeWhereverTheFirstRunIsKept) {
  // Covers surrounding blanks, a comment between text runs, CDATA after and before text, an empty
  // element and a child element ahead of the text.
  const char* text =
      "<r><a> one </a><b>x<!-- c -->y<![CDATA[<z>]]></b><c><![CDATA[q]]>w</c><d/><e><i/>v</e></r>";
  pugi::xml_document plain, embedded;
  ASSERT_TRUE(plain.load_string(text));
  // With parse_embed_pcdata, pugixml stores an element's first text run in the element itself
  // instead of in a separate child node.
  ASSERT_TRUE(embedded.load_string(text, pugi::parse_default | pugi::parse_embed_pcdata));
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    EXPECT_EQ(XMLgetValue(embedded.document_element(), name, "-"),
              XMLgetValue(plain.document_element(), name, "-"))
        << name;
  }
  // Text and CDATA runs are joined with the comment skipped, giving "xy<z>".
  EXPECT_EQ(XMLgetValue(embedded.document_element(), "b", ""), "xy<z>");
}

TEST(XMLdocs, CloseReleasesEveryNode) {
  // other shares the same document object, so closing it through doc empties what other sees;
  // closing null is allowed.
  TXMLDoc doc = parse("<root><a/></root>");
  TXMLDoc other = doc;
  XMLcloseDoc(doc);
  EXPECT_FALSE(other->document_element());
  EXPECT_FALSE(XMLtopNode(other, "a"));
  XMLcloseDoc(nullptr);
}

TEST(XMLnodes, FindLooksAtDirectChildElementsWithoutCase) {
  // Matches direct child elements only, the first in document order, comparing names without
  // letter case, non-ASCII letters included; a null node finds nothing.
  TXMLDoc doc = parse(
      "<root><!--title--><Title n=\"1\"/><TITLE n=\"2\"/>"
      "<outer><deep/></outer><Text>just text</Text><Ärger/></root>");
  pugi::xml_node r = root(doc);
  EXPECT_STREQ(XMLfindNode(r, "title").attribute("n").value(), "1");  // the first of two
  EXPECT_FALSE(XMLfindNode(r, "deep"));                               // not a grandchild
  EXPECT_FALSE(XMLfindNode(r, "titles"));
  EXPECT_TRUE(XMLfindNode(r, "äRGER"));
  EXPECT_FALSE(XMLfindNode(XMLfindNode(r, "text"), "just text"));  // a text element
  EXPECT_FALSE(XMLfindNode(pugi::xml_node(), "title"));
  EXPECT_EQ(XMLtopNode(doc, "OUTER"), r.child("outer"));
  EXPECT_FALSE(XMLtopNode(nullptr, "outer"));
}

TEST(XMLnodes, EnsureFindsOrAppendsLast) {
  // An existing child is matched without letter case; otherwise a new child is appended last. A
  // null node, a second element at document level and an invalid name all throw.
  TXMLDoc doc = parse("<root><a/><b/></root>");
  pugi::xml_node r = root(doc);
  EXPECT_EQ(XMLensureNode(r, "A"), r.child("a"));
  pugi::xml_node c = XMLensureNode(r, "c");
  EXPECT_EQ(c, r.last_child());
  EXPECT_EQ(tree(doc), "<root>\n  <a />\n  <b />\n  <c />\n</root>\n");
  EXPECT_THROW(XMLensureNode(pugi::xml_node(), "x"), EXMLError);
  EXPECT_THROW(XMLensureNode(*doc, "second"), EXMLError);  // a second root
  EXPECT_THROW(XMLensureNode(r, "bad name"), EXMLError);
}

TEST(XMLnodes, ClearRemovesAttributesAndChildren) {
  // Attributes, text, child elements and comments all go; a null node is ignored.
  TXMLDoc doc = parse("<root><s a=\"1\" b=\"2\">t<x/><!--c--></s></root>");
  XMLclearNode(root(doc).child("s"));
  EXPECT_EQ(tree(doc), "<root>\n  <s />\n</root>\n");
  XMLclearNode(pugi::xml_node());
}

TEST(XMLnodes, CopyReplacesTargetWithAFullCopy) {
  // The target's attributes and children are replaced: old="y" and Gone disappear. A null source
  // or target throws.
  TXMLDoc source = parse(
      "<root a=\"1\" b=\"2\"><Name lang=\"en\">Corvina</Name><!--note-->"
      "<List n=\"2\"><Item>x</Item><Item/></List>mixed</root>");
  TXMLDoc target = parse("<root old=\"y\"><Gone/></root>");
  XMLcopyNode(root(source), root(target));
  // A text element is copied as name and text only; the comment and text
  // stay as they are; other elements keep their attributes at every depth.
  TXMLDoc expected = parse(
      "<root a=\"1\" b=\"2\"><Name>Corvina</Name><!--note-->"
      "<List n=\"2\"><Item>x</Item><Item/></List>mixed</root>");
  EXPECT_EQ(tree(target), tree(expected));
  EXPECT_THROW(XMLcopyNode(pugi::xml_node(), root(target)), EXMLError);
  EXPECT_THROW(XMLcopyNode(root(source), pugi::xml_node()), EXMLError);
}

TEST(XMLnodes, CopyBetweenNestedNodes) {
  // In the first copy a takes b's content and loses k="1", because a target's attributes are
  // replaced too. In the second, c receives root's content as it stood before the copy, so the
  // tree does not grow without end. Copying a node onto itself leaves it unchanged.
  TXMLDoc doc = parse("<root><a k=\"1\"><b><c>t</c></b></a></root>");
  pugi::xml_node a = root(doc).child("a");
  XMLcopyNode(a.child("b"), a);  // the source lies inside the target
  EXPECT_EQ(tree(doc), "<root>\n  <a>\n    <c>t</c>\n  </a>\n</root>\n");
  XMLcopyNode(root(doc), a.child("c"));  // the target lies inside the source
  EXPECT_EQ(tree(doc),
            "<root>\n  <a>\n    <c>\n      <a>\n        <c>t</c>\n      </a>\n    </c>\n"
            "  </a>\n</root>\n");
  XMLcopyNode(a, a);
  EXPECT_STREQ(a.first_child().name(), "c");
}

// ---- Values -----------------------------------------------------------------

TEST_F(XMLutils, StringValuesAreTrimmedAndFoundWithoutCase) {
  // Text and CDATA runs are joined and trimmed; an element with no text of its own, an empty one
  // and a missing one all give the trimmed default. A null node returns the default untrimmed.
  TXMLDoc doc = parse(
      "<root><title> A </title><multi>a<![CDATA[<b>]]>c</multi><sub><x/></sub>"
      "<empty/></root>");
  pugi::xml_node r = root(doc);
  EXPECT_EQ(XMLgetValue(r, "Title", ""), "A");
  EXPECT_EQ(XMLgetValue(r, "multi", ""), "a<b>c");
  EXPECT_EQ(XMLgetValue(r, "sub", " d "), "d");  // no text of its own
  EXPECT_EQ(XMLgetValue(r, "empty", " d "), "d");
  EXPECT_EQ(XMLgetValue(r, "missing", " d "), "d");
  EXPECT_EQ(XMLgetValue(pugi::xml_node(), "title", " d "), " d ");
  EXPECT_EQ(XMLgetValue(r, "missing", std::string("s")), "s");
}

TEST_F(XMLutils, ReadersNeverCreateOrStamp) {
  // Reads of missing children and attributes must leave the printed text identical: no node added
  // and no changed stamp.
  TXMLDoc doc = parse("<root a=\"1\"><x>1</x></root>");
  const std::string before = XMLdocText(doc);
  pugi::xml_node r = root(doc);
  XMLgetValue(r, "Missing", "d");
  XMLgetValue(r, "Missing", 1);
  XMLgetValue(r, "Missing", 1.5);
  XMLgetAttr(r, "missing", "d");
  XMLgetAttr(r, "A", 1);  // attribute names match exactly
  EXPECT_EQ(XMLgetAttr(r, "A", 7), 7);
  EXPECT_EQ(XMLdocText(doc), before);
}

TEST_F(XMLutils, TypedChildValues) {
  // Integer reads trim the text first and accept a $ prefix for hex, so "$1F" gives 31. 9000000000
  // does not fit an int, so the int read gives the default and the int64_t read gives the value.
  // Malformed numbers and non-boolean text give the default.
  TXMLDoc doc = parse(
      "<root><b1>TRUE</b1><b2>False</b2><b3>yes</b3><b4/><i> 7 </i><ix>7x</ix><h>$1F</h>"
      "<big>9000000000</big><r> 2.5 </r><rx>2.5.1</rx></root>");
  pugi::xml_node r = root(doc);
  EXPECT_TRUE(XMLgetValue(r, "b1", false));
  EXPECT_FALSE(XMLgetValue(r, "b2", true));
  EXPECT_TRUE(XMLgetValue(r, "b3", true));
  EXPECT_FALSE(XMLgetValue(r, "b3", false));
  EXPECT_TRUE(XMLgetValue(r, "b4", true));
  EXPECT_EQ(XMLgetValue(r, "i", 0), 7);  // element text is trimmed first
  EXPECT_EQ(XMLgetValue(r, "ix", -1), -1);
  EXPECT_EQ(XMLgetValue(r, "h", 0), 31);
  EXPECT_EQ(XMLgetValue(r, "big", 5), 5);  // beyond 32 bits
  EXPECT_EQ(XMLgetValue(r, "big", int64_t{5}), 9000000000);
  EXPECT_EQ(XMLgetValue(r, "r", 0.0), 2.5);
  EXPECT_EQ(XMLgetValue(r, "rx", 0.5), 0.5);
  EXPECT_EQ(XMLgetValue(r, "missing", 0.5), 0.5);
  EXPECT_EQ(XMLgetValue(pugi::xml_node(), "i", 3), 3);
}

TEST_F(XMLutils, TypedAttributesConvertTextAsItStands) {
  // Numbers are parsed from the attribute text without trimming, so " 7 " fails while " 2.5"
  // passes because real parsing accepts leading blanks. String reads are trimmed; a missing string
  // attribute returns the default as given.
  TXMLDoc doc = parse("<root i=\" 7 \" j=\"7\" r=\"\" s=\" 2.5\" t=\" x \" b=\"True\"/>");
  pugi::xml_node r = root(doc);
  EXPECT_EQ(XMLgetAttr(r, "i", -1), -1);
  EXPECT_EQ(XMLgetAttr(r, "j", -1), 7);
  EXPECT_EQ(XMLgetAttr(r, "j", int64_t{-1}), 7);
  EXPECT_EQ(XMLgetAttr(r, "r", 1.5), 1.5);
  EXPECT_EQ(XMLgetAttr(r, "s", 0.0), 2.5);
  EXPECT_EQ(XMLgetAttr(r, "t", ""), "x");
  EXPECT_EQ(XMLgetAttr(r, "u", " d "), " d ");
  EXPECT_TRUE(XMLgetAttr(r, "b", false));
  EXPECT_EQ(XMLgetAttr(pugi::xml_node(), "j", 4), 4);
}

TEST_F(XMLutils, WritesAppendOnceAndStampTheRoot) {
  // The first write appends the child last and stamps the root; a second write spelled "PORT"
  // reuses that same node.
  TXMLDoc doc = parse("<root><Host>x</Host></root>");
  pugi::xml_node r = root(doc);
  const int64_t before = stampAt(platform::nowLocal());
  pugi::xml_node port = XMLsetValue(r, "Port", 16001);
  const int64_t after = stampAt(platform::nowLocal());
  EXPECT_EQ(port, r.last_child());
  EXPECT_STREQ(port.name(), "Port");
  const int64_t stamp = XMLgetAttr(r, "changed", int64_t{0});
  // The stamp must lie between the times read just before and just after the write, with one
  // second of slack below.
  EXPECT_GE(stamp, before - 1);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(XMLsetValue(r, "PORT", 16002), port);
  EXPECT_EQ(tree(doc), "<root changed=\"" + std::to_string(stamp) +
                           "\">\n  <Host>x</Host>\n  <Port>16002</Port>\n</root>\n");
}

TEST_F(XMLutils, WritesOnInnerNodesStampTheirDocumentRoot) {
  // Only the document root is stamped, never the inner node written to. On a fresh root, changed
  // is added before the attribute being written.
  TXMLDoc doc = XMLnewDoc("root");
  pugi::xml_node inner = XMLensureNode(XMLensureNode(root(doc), "a"), "b");
  XMLsetAttr(inner, "source", "x");
  EXPECT_STREQ(root(doc).first_attribute().name(), "changed");
  EXPECT_FALSE(inner.attribute("changed"));
  TXMLDoc fresh = XMLnewDoc("root");
  XMLsetAttr(root(fresh), "source", "x");  // "changed" comes first
  EXPECT_STREQ(root(fresh).first_attribute().name(), "changed");
  EXPECT_STREQ(root(fresh).last_attribute().name(), "source");
}

TEST_F(XMLutils, StringWritesTrimAttributesOnly) {
  // Attribute strings are trimmed of blanks, tabs and line ends; element text is kept exactly as
  // given.
  TXMLDoc doc = XMLnewDoc("root");
  pugi::xml_node r = root(doc);
  XMLsetAttr(r, "name", " \t Corvina \r\n");
  XMLsetValue(r, "Name", "  Corvina  ");
  EXPECT_STREQ(r.attribute("name").value(), "Corvina");
  EXPECT_STREQ(r.child_value("Name"), "  Corvina  ");
  // The child stays in place with no text node, so reading it gives the default.
  XMLsetValue(r, "Name", "");  // empty text leaves the child empty
  EXPECT_TRUE(r.child("Name"));
  EXPECT_FALSE(r.child("Name").first_child());
  EXPECT_EQ(XMLgetValue(r, "Name", "d"), "d");
}

TEST_F(XMLutils, WriteReplacesTheChildsContent) {
  // The new text replaces all of the child's content, including the nested element and the
  // comment.
  TXMLDoc doc = parse("<root><v>a<x/>b<!--c--></v></root>");
  XMLsetValue(root(doc), "V", 3.25);
  EXPECT_EQ(XMLgetValue(root(doc), "v", ""), "3.25");
  EXPECT_FALSE(root(doc).child("v").child("x"));
}

TEST_F(XMLutils, EveryTypeRoundTrips) {
  // Every writable type is read back after printing and reparsing, including the smallest int and
  // values beyond 32 bits.
  TXMLDoc doc = XMLnewDoc("root");
  pugi::xml_node r = root(doc);
  XMLsetValue(r, "s", std::string("text & <more>"));
  XMLsetValue(r, "d", 45123.515625);
  // Written as -2147483647 - 1 because the literal 2147483648 does not fit an int, so -2147483648
  // would not have type int.
  XMLsetValue(r, "i", -2147483647 - 1);
  XMLsetValue(r, "l", int64_t{-9000000000});
  XMLsetValue(r, "b", true);
  XMLsetAttr(r, "d", -0.125);
  XMLsetAttr(r, "i", 42);
  XMLsetAttr(r, "l", int64_t{1} << 40);
  XMLsetAttr(r, "b", false);
  TXMLDoc back = XMLloadDoc(XMLdocText(doc));
  r = root(back);
  EXPECT_EQ(XMLgetValue(r, "s", ""), "text & <more>");
  EXPECT_EQ(XMLgetValue(r, "d", 0.0), 45123.515625);
  EXPECT_EQ(XMLgetValue(r, "i", 0), -2147483647 - 1);
  EXPECT_EQ(XMLgetValue(r, "l", int64_t{0}), -9000000000);
  EXPECT_TRUE(XMLgetValue(r, "b", false));
  EXPECT_EQ(XMLgetAttr(r, "d", 0.0), -0.125);
  EXPECT_EQ(XMLgetAttr(r, "i", 0), 42);
  EXPECT_EQ(XMLgetAttr(r, "l", int64_t{0}), int64_t{1} << 40);
  EXPECT_FALSE(XMLgetAttr(r, "b", true));
  // Booleans are written as "1" and "0".
  EXPECT_STREQ(r.child_value("b"), "1");
}

TEST_F(XMLutils, ValuesUnderCommaLocale) {
  // Dot text still reads, "1,5" also reads as 1.5, and writes still use a dot.
  CommaLocale locale;
  REQUIRE_COMMA_LOCALE(locale);
  TXMLDoc doc = parse("<root r=\"0.5\"><half>1.5</half><comma>1,5</comma></root>");
  pugi::xml_node r = root(doc);
  EXPECT_EQ(XMLgetValue(r, "half", 0.0), 1.5);
  EXPECT_EQ(XMLgetValue(r, "comma", 0.0), 1.5);
  EXPECT_EQ(XMLgetAttr(r, "r", 0.0), 0.5);
  XMLsetValue(r, "out", 1.5);
  XMLsetAttr(r, "out", 2.75);
  EXPECT_STREQ(r.child_value("out"), "1.5");
  EXPECT_STREQ(r.attribute("out").value(), "2.75");
}

TEST_F(XMLutils, WritersRejectWhatTheyCannotWrite) {
  // A null node, a second element at document level, an invalid element name and an empty
  // attribute name all throw and leave the document untouched.
  TXMLDoc doc = XMLnewDoc("root");
  const std::string before = XMLdocText(doc);
  EXPECT_THROW(XMLsetValue(pugi::xml_node(), "a", 1), EXMLError);
  EXPECT_THROW(XMLsetAttr(pugi::xml_node(), "a", 1), EXMLError);
  EXPECT_THROW(XMLsetValue(*doc, "second", 1), EXMLError);
  EXPECT_THROW(XMLsetValue(root(doc), "bad name", 1), EXMLError);
  EXPECT_THROW(XMLsetAttr(root(doc), "", "x"), EXMLError);
  EXPECT_EQ(XMLdocText(doc), before);  // nothing stamped either
}

// ---- The lock -----------------------------------------------------------------

TEST(XMLlock, ExistsBetweenInitAndFinal) {
  // A plain TEST, so the fixture has not created the lock and readers and writers throw. A
  // repeated init keeps the same lock, and a single final clears it even after two inits.
  TXMLDoc doc = XMLnewDoc("root");
  EXPECT_EQ(XMLlock, nullptr);
  EXPECT_THROW(XMLgetValue(root(doc), "a", ""), EXMLError);
  EXPECT_THROW(XMLsetValue(root(doc), "a", ""), EXMLError);
  qcXMLutilsInit();
  platform::RWLock* first = XMLlock;
  ASSERT_NE(first, nullptr);
  qcXMLutilsInit();
  EXPECT_EQ(XMLlock, first);
  qcXMLutilsFinal();
  EXPECT_EQ(XMLlock, nullptr);
  qcXMLutilsInit();
  EXPECT_NE(XMLlock, nullptr);
  qcXMLutilsFinal();
}

TEST_F(XMLutils, HolderOfEitherSideMayReadAndWrite) {
  // On one thread, holding either the write side or the read side, the helpers can still read and
  // write without blocking.
  TXMLDoc doc = XMLnewDoc("root");
  pugi::xml_node r = root(doc);
  {
    platform::WriteGuard hold(*XMLlock);
    XMLsetValue(r, "a", 1);
    EXPECT_EQ(XMLgetValue(r, "a", 0), 1);
    XMLsetAttr(r, "b", 2);
    EXPECT_EQ(XMLgetAttr(r, "b", 0), 2);
  }
  {
    platform::ReadGuard hold(*XMLlock);
    EXPECT_EQ(XMLgetValue(r, "a", 0), 1);
    XMLsetValue(r, "a", 3);
    EXPECT_EQ(XMLgetValue(r, "a", 0), 3);
  }
  // All released: another thread writes at once.
  std::thread other([&] { XMLsetValue(r, "a", 4); });
  other.join();
  EXPECT_EQ(XMLgetValue(r, "a", 0), 4);
}

TEST_F(XMLutils, ReadersRunBesideWriters) {
  // One thread writes busy while two others read both documents; readers must always see shared
  // unchanged and a count between 0 and kRounds.
  TXMLDoc shared = parse("<root><Title>War Game</Title><Year>1965</Year></root>");
  TXMLDoc busy = XMLnewDoc("root");
  // Creating Log before the threads start means the writer's XMLensureNode only finds it and never
  // appends it.
  XMLensureNode(root(busy), "Log");  // the tree's shape is settled before sharing
  constexpr int kRounds = 2000;
  std::atomic<bool> wrong{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 1; i <= kRounds; ++i) {
      XMLsetValue(root(busy), "Count", i);
      XMLsetAttr(root(busy), "count", i);
      // i % 50 cycles through 50 child names, so the log never grows beyond 50 lines.
      XMLsetValue(XMLensureNode(root(busy), "Log"), "Line" + std::to_string(i % 50), "entry");
    }
  });
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        if (XMLgetValue(root(shared), "title", "") != "War Game" ||
            XMLgetValue(root(shared), "YEAR", 0) != 1965)
          wrong = true;
        // "count" matches the Count child without letter case; it reads 0, the default, before the
        // first write.
        const int count = XMLgetValue(root(busy), "count", 0);
        if (count < 0 || count > kRounds) wrong = true;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(wrong);
  // The last write must be the one that survives.
  EXPECT_EQ(XMLgetValue(root(busy), "Count", 0), kRounds);
}

}  // namespace
