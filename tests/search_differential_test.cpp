// Compares the search with a plain reference written straight from the
// matching rules (padded-string searches, a character-by-character word
// splitter, a literal entity decoder, every record read afresh) over many
// random queries on a generated catalogue with irregular records. Every query
// is answered twice, through the catalogue's index and by scanning alone.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>

#include "CaseFold.h"
#include "QX8_ClickView_DM.h"
#include "Text.h"
#include "Utf16.h"
#include "qcXMLutils.h"

namespace {

namespace ref {

// Bytes up to 32 (space and control characters) are trimmed from both ends; the cast to unsigned
// keeps UTF-8 bytes from 0x80 up, so they are never trimmed.
std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return std::string(s.substr(b, e - b));
}

// Only ASCII letters change case; other bytes pass through unchanged.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool Occurs(const std::string& needle, const std::string& hay) {
  return hay.find(needle) != std::string::npos;
}

// The mode decides what counts as a hit. Mode 0 is a whole word: "WAR" is found in "THE WAR YEARS"
// but not in "WARS". Mode 1 is a word start: " WAR" is found in " WARS" but not in " POSTWAR".
// Mode 2 is anywhere. Mode 3 is the start of the text: "WA" matches "WAR YEARS". Mode 4 is the
// whole text, compared folded. Any other mode matches nothing.
bool MatchText(const std::string& word, const std::string& text, int mode) {
  std::string w = Upper(Trim(word));
  std::string t = Upper(Trim(text));
  switch (mode) {
    case 0:
      return Occurs(" " + w + " ", " " + t + " ");
    case 1:
      return Occurs(" " + w, " " + t);
    case 2:
      return Occurs(w, t);
    case 3:
      return (" " + t).find(" " + w) == 0;
    case 4:
      return platform::sameTextFolded(w, t);
    default:
      return false;
  }
}

// The characters of a UTF-8 text, one string each.
std::vector<std::string> Characters(const std::string& text) {
  std::vector<std::string> result;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    // The length of each character comes from its lead byte: below 0x80 it is one byte, below 0xE0
    // two, below 0xF0 three, and otherwise four. A stray continuation byte counts as a two-byte
    // lead, and a sequence cut off at the end is clipped to the bytes that are left.
    std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    n = std::min(n, text.size() - i);
    result.push_back(text.substr(i, n));
    i += n;
  }
  return result;
}

// A double quote switches quoting. Inside quotes every character is kept, spaces included, and the
// closing quote does not end the word. Outside quotes a space ends a word, and characters missing
// from kept are dropped, so "(war)" gives "war". Words that are only "-", "_" or "/" are skipped,
// except the final word, which is added without that check.
std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> list;
  std::string w;
  bool started = false, quoted = false;
  auto addWord = [&] {
    if (!w.empty() && w != "-" && w != "_" && w != "/") list.push_back(w);
    w.clear();
  };
  const std::string kept =
      "#$'+-./0123456789:ABCDEFGHIJKLMNOPQRSTUVWXYZ[]_abcdefghijklmnopqrstuvwxyz";
  for (const std::string& c : Characters(text)) {
    if (c == "\"") {
      quoted = !quoted;
    } else if (quoted) {
      w += c;
    } else if (c == " ") {
      if (started) addWord();
    } else {
      // Quoted text before the first unquoted non-space character gathers into one word, spaces
      // between quotes included. At that character the gathered word is flushed, so "\"a\" \"b\"
      // c" gives "ab" and "c".
      if (!started) {
        started = true;
        addWord();
      }
      if (c.size() == 1 && kept.find(c[0]) != std::string::npos) w += c;
    }
  }
  if (!w.empty()) list.push_back(w);
  return list;
}

// Empty optional for a malformed entity.
std::optional<std::string> Decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    std::string rest = text.substr(i + 1);
    const std::pair<const char*, char> named[] = {
        {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}};
    bool done = false;
    for (const auto& [name, ch] : named) {
      if (rest.rfind(name, 0) == 0) {
        out += ch;
        i += 1 + std::string(name).size();
        done = true;
        break;
      }
    }
    if (done) continue;
    if (rest.empty() || rest[0] != '#') return std::nullopt;
    // Without a ';' the number runs to the end of the text; for example "&#87;ar" appends the
    // character with code 87 and carries on at "ar".
    std::size_t end = text.find(';', i + 2);
    std::string number =
        text.substr(i + 2, end == std::string::npos ? std::string::npos : end - i - 2);
    int base = 10;
    if (!number.empty() && (number[0] == '$' || number[0] == 'x' || number[0] == 'X')) {
      base = 16;
      number.erase(0, 1);
    }
    if (number.empty() || number.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return std::nullopt;
    unsigned long code = std::stoul(number, nullptr, base);
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
    platform::appendUtf8(out, static_cast<char32_t>(code));
    i = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

struct Result {
  bool empty = false;  // the response had no content
  std::vector<std::string> ids;
};

// A malformed F or Q makes the whole answer empty, as an empty response. F and Q are lowercased,
// and a non-numeric M falls back to mode 1.
Result Search(const TXMLDoc& catalogue, const std::string& fParam, const std::string& qParam,
              const std::string& mParam, int32_t base) {
  Result result;
  auto f = Decode(fParam);
  auto q = Decode(qParam);
  if (!f || !q) {
    result.empty = true;
    return result;
  }
  std::string F = Lower(*f);
  std::string Q = Lower(*q);
  int32_t M = platform::toInt32Def(mParam, 1);
  if (F == "searchable" || F.empty())
    F = "dewey,title,author,gmd,series,subject,subtitle,respillus,notes";
  // The trailing comma turns each field test into a search for "name,". The test is a substring
  // search, so "subtitle" also selects Title, and "x&amp;title" decodes to "x&title", which
  // selects it too.
  F += ",";
  std::vector<std::string> words = SplitWords(Q);
  for (pugi::xml_node record : catalogue->document_element().children()) {
    if (record.type() != pugi::node_element) continue;
    bool matched = true;
    // Every word must match, and each word may match in any of Title, Description or Subject. With
    // no words, every record matches.
    for (std::size_t i = 0; i < words.size() && matched; ++i) {
      bool m = false;
      if (Occurs("title,", F)) m = MatchText(words[i], XMLgetValue(record, "Title", ""), M);
      if (!m && Occurs("notes,", F))
        m = MatchText(words[i], XMLgetValue(record, "Description", ""), M);
      if (!m && Occurs("subject,", F))
        m = MatchText(words[i], XMLgetValue(record, "Subject", ""), M);
      matched = m;
    }
    if (matched) {
      // The ID plus the base wraps into the int32 range. With a base of INT32_MAX - 50 and ID 100,
      // the sum INT32_MAX + 50 becomes INT32_MIN + 49.
      int64_t sum = static_cast<int64_t>(base) + XMLgetValue(record, "ID", int32_t{0});
      if (sum > INT32_MAX) sum -= int64_t{1} << 32;
      if (sum < INT32_MIN) sum += int64_t{1} << 32;
      // Each entry is "id/tag" with the record's element name, which Served compares with each
      // resource's gmd text.
      result.ids.push_back(std::to_string(sum) + "/" + record.name());
    }
  }
  return result;
}

}  // namespace ref

// Builds random field lists, queries, modes and bases from the catalogue's own words, so many
// queries hit something. The generator has a fixed seed, so every run replays the same sequence.
class QueryMaker {
 public:
  explicit QueryMaker(const TXMLDoc& catalogue) {
    std::set<std::string> tokens;
    std::string previous;
    // Tokens are the pieces between single spaces in the three searched fields. The set removes
    // duplicates and gives tokens_ a fixed order, which keeps the seeded draws repeatable.
    for (pugi::xml_node record : catalogue->document_element().children()) {
      for (const char* field : {"Title", "Description", "Subject"}) {
        std::string text = XMLgetValue(record, field, "");
        // The end of one compared text and the start of the next, which a
        // scan over all texts at once must not take for an occurrence.
        if (!previous.empty() && !text.empty())
          seams_.push_back(
              previous.substr(previous.size() - std::min<std::size_t>(previous.size(), 3)) +
              text.substr(0, 3));
        // previous carries over between records too, so seams also join one record's last text to
        // the next record's first.
        if (!text.empty()) previous = text;
        if (std::string(field) == "Title" && !text.empty()) titles_.push_back(text);
        std::size_t start = 0;
        while (start < text.size()) {
          std::size_t end = std::min(text.find(' ', start), text.size());
          if (end > start) tokens.insert(text.substr(start, end - start));
          start = end + 1;
        }
      }
    }
    tokens_.assign(tokens.begin(), tokens.end());
  }

  std::string Query() {
    std::string q;
    // The repeated entries set the odds: no parts 1/8, one part 4/8, two parts 2/8 and three parts
    // 1/8. No parts means an empty query.
    int parts = OneOf<int>({0, 1, 1, 1, 1, 2, 2, 3});
    for (int i = 0; i < parts; ++i) {
      // The empty separator joins two parts into one word.
      if (i > 0) q += OneOf<std::string>({" ", " ", "  ", ""});
      q += Part();
    }
    return q;
  }
  std::string Fields() {
    return OneOf<std::string>({"", "", "searchable", "SearchAble", "title", "title", "Title",
                               "notes", "notes", "subject", "subject", "subtitle", "author",
                               "title,notes", "notes,subject", "TITLE,SUBJECT", "dewey",
                               "x&amp;title", "&foo"});
  }
  std::string Mode() {
    // Values out of range ("5", "-1") and non-numeric ones ("x", "$2", " 3", "3 ") go to both
    // sides unchanged, so the reference's toInt32Def sets the expected mode.
    return OneOf<std::string>({"",  "0", "1", "2", "3", "4",  "0", "1",  "2",  "3",
                               "4", "0", "1", "2", "5", "-1", "x", "$2", " 3", "3 "});
  }
  // INT32_MAX - 50 makes IDs wrap around, and -5 makes small IDs negative.
  int32_t Base() { return OneOf<int32_t>({0, 2000000, INT32_MAX - 50, -5}); }
  // Two words of which either may be selective (a word of the catalogue
  // found in few records), so that the other is tried record by record.
  std::string TwoWords() {
    const std::string selective = Recase(Token());
    return Pick(2) == 0 ? selective + " " + Part() : Part() + " " + selective;
  }
  std::string ScanMode() { return OneOf<std::string>({"0", "1", "2", ""}); }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  template <typename T>
  T OneOf(std::initializer_list<T> items) {
    return *(items.begin() + Pick(static_cast<int>(items.size())));
  }
  // Token needs at least one token in the catalogue; Part needs titles_ and seams_ to be non-empty
  // too.
  std::string Token() {
    return tokens_[static_cast<std::size_t>(Pick(static_cast<int>(tokens_.size())))];
  }
  std::string Recase(std::string s) {
    switch (Pick(3)) {
      case 0:
        return ref::Upper(s);
      case 1:
        return ref::Lower(s);
      default:
        return s;
    }
  }
  std::string Part() {
    std::string t = Token();
    switch (Pick(10)) {
      case 0:
      case 1:
        return Recase(t);
      case 2:
        // A prefix of 1 to t.size() characters.
        return Recase(t.substr(0, 1 + static_cast<std::size_t>(Pick(static_cast<int>(t.size())))));
      case 3: {
        std::size_t from = static_cast<std::size_t>(Pick(static_cast<int>(t.size())));
        // A piece of up to four bytes from a random position, clipped at the end of the token.
        return t.substr(from, 1 + static_cast<std::size_t>(Pick(4)));
      }
      case 4:
        return "\"" + Recase(t) + " " + Token() + "\"";
      case 5: {
        const std::string& title =
            titles_[static_cast<std::size_t>(Pick(static_cast<int>(titles_.size())))];
        return "\"" + Recase(title) + "\"";
      }
      case 6:
        // The quotes only appear after decoding, so the token becomes a phrase just on the far
        // side of Decode.
        return "&quot;" + t + "&quot;";
      case 7:
        return "\"" +
               Recase(seams_[static_cast<std::size_t>(Pick(static_cast<int>(seams_.size())))]) +
               "\"";
      default:
        return OneOf<std::string>({"-",
                                   "_",
                                   "/",
                                   "&amp;",
                                   "&#x41;rt",
                                   "&#X57;ar",
                                   "&#$57;ar",
                                   "&#87;ar",
                                   "!!!",
                                   "(war)",
                                   "post-war",
                                   "\"\"",
                                   "\"  \"",
                                   "\xC3\xA9",
                                   "Z\xC3\xBCrich",
                                   "\"Z\xC3\xBCrich\"",
                                   "&#233;t&#233;",
                                   "&foo",
                                   "&",
                                   "&#;",
                                   "war,",
                                   "1914",
                                   "&lt;b&gt;",
                                   "#1",
                                   "a/b",
                                   "[x]",
                                   "it's"});
    }
  }

  std::mt19937 rng_{20170723};
  std::vector<std::string> tokens_;
  std::vector<std::string> titles_;
  std::vector<std::string> seams_;  // text ends joined to the next text's start
};

}  // namespace

// The search's answer as the reference gives it: the ids and tags of the
// resources, or empty for a response without content.
ref::Result Served(TDMcv& module, const std::string& f, const std::string& q,
                   const std::string& m) {
  // Sends GET /search with F, Q and M and turns the reply into the reference's form. An empty body
  // counts as empty. Otherwise each resource gives "ID/gmd", and the root's count attribute must
  // equal the number of resources.
  platform::HttpRequest request;
  request.method = "GET";
  request.path = "/search";
  request.params = {{"F", f}, {"Q", q}, {"M", m}};
  platform::HttpResponse response;
  module.HTTPsvrCommandGet(request, response);
  ref::Result got;
  got.empty = response.bodyText().empty();
  if (!got.empty) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(response.bodyText().c_str()));
    for (pugi::xml_node r : doc.document_element().children("resource"))
      got.ids.push_back(std::string(r.attribute("ID").value()) + "/" + r.child("gmd").text().get());
    EXPECT_EQ(doc.document_element().attribute("count").as_uint(), got.ids.size());
  }
  return got;
}

class SearchDifferential : public ::testing::Test {
 protected:
  void SetUp() override {
    qcXMLutilsInit();
    catalogue_ = XMLloadFile(TEST_DATA_DIR "/catalogue-quirks.xml");
    module_.LoadCatalogue(catalogue_);
    // The indexed module waits until its index is built, so no query runs against a partial index.
    module_.WaitForIndex();
    module_.zDispName = "ClickView";
    scan_.LoadCatalogue(catalogue_);
    // The second module loads the same catalogue but never uses an index, so every query is also
    // answered by scanning alone.
    scan_.zUseIndex = false;
    scan_.zDispName = "ClickView";
    EnginePort = 16003;
  }
  void TearDown() override {
    EnginePort = 2;
    qcXMLutilsFinal();
  }

  // The reference's answer, checked against the index's and the scan's.
  ref::Result Check(const std::string& f, const std::string& q, const std::string& m) {
    // Only module_'s zIDbase is set by the tests, so the scanner copies it, and both are checked
    // against a reference computed with the same base.
    scan_.zIDbase = module_.zIDbase;
    const ref::Result expected = ref::Search(catalogue_, f, q, m, module_.zIDbase);
    for (TDMcv* module : {&module_, &scan_}) {
      const ref::Result got = Served(*module, f, q, m);
      const char* way = module == &scan_ ? "scan" : "index";
      EXPECT_EQ(got.empty, expected.empty) << way << " F=" << f << " Q=" << q << " M=" << m;
      EXPECT_EQ(got.ids, expected.ids) << way << " F=" << f << " Q=" << q << " M=" << m;
    }
    return expected;
  }

  TXMLDoc catalogue_;
  TDMcv module_;  // searches through the index
  TDMcv scan_;    // scans only
};

TEST_F(SearchDifferential, MatchesTheReferenceOnRandomQueries) {
  QueryMaker maker(catalogue_);
  int searched = 0, nonEmpty = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string f = maker.Fields(), q = maker.Query(), m = maker.Mode();
    module_.zIDbase = maker.Base();
    const ref::Result expected = Check(f, q, m);
    // The loop stops at the first mismatch, so a single fault doesn't produce thousands of
    // failures.
    if (HasFailure()) return;
    ++searched;
    // Counts answers that neither are empty nor contain every record.
    if (!expected.ids.empty() && expected.ids.size() < module_.RecordCount()) ++nonEmpty;
  }
  // The queries must exercise the matching, not only its extremes.
  EXPECT_GT(nonEmpty, searched / 8);
}

// A word after a selective one is tried only on the records still in play;
// after a common one, by a scan of all texts. Both give the reference's answer.
TEST_F(SearchDifferential, TwoWordQueriesMatchTheReference) {
  QueryMaker maker(catalogue_);
  int narrowed = 0;
  for (int i = 0; i < 1500; ++i) {
    const std::string f = maker.Fields(), q = maker.TwoWords(), m = maker.ScanMode();
    const ref::Result expected = Check(f, q, m);
    if (HasFailure()) return;
    // An answer counts as narrowed when it holds fewer than a sixteenth of the records.
    if (!expected.ids.empty() && expected.ids.size() < module_.RecordCount() / 16) ++narrowed;
  }
  EXPECT_GT(narrowed, 100);  // many answers come from the record-by-record path
}
