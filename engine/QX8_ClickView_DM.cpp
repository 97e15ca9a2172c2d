#include "QX8_ClickView_DM.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <numeric>
#include <utility>

#include "CaseFold.h"
#include "Memory.h"
#include "Text.h"
#include "TextFind.h"
#include "Utf16.h"
#include "qcLog.h"

uint16_t EnginePort = 2;

namespace {

// ---- Log and trace -------------------------------------------------------------

// A request is answered whether or not its lines can be written: they are
// silent while the program has no log, and a log that cannot save its file
// (its folder gone, the disk full) keeps them for its next save.

// False when the scope could not be opened: there is none to close.
bool TraceInto(const std::string& method) {
  try {
    if (AppLog != nullptr) AppLog->TraceInto(method);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
void TraceOutOf() {
  if (AppLog != nullptr) AppLog->TraceOutOf();
}
void Trace(const std::string& txt) {
  try {
    if (AppLog != nullptr) AppLog->Trace(txt);
  } catch (const std::exception&) {
  }
}
void Log(uint16_t level, const std::string& txt) {
  try {
    if (AppLog != nullptr) AppLog->Log(level, txt);
  } catch (const std::exception&) {
  }
}

// ---- UTF-8 helpers -----------------------------------------------------------

// Bytes of the UTF-8 character starting at text[i] (1 for a stray byte),
// clipped to the text.
std::size_t CharLength(std::string_view text, std::size_t i) {
  unsigned char lead = static_cast<unsigned char>(text[i]);
  std::size_t n = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 1;
  return std::min(n, text.size() - i);
}

// 1-based number of the character at byte offset i.
std::size_t CharPosition(std::string_view text, std::size_t i) {
  std::size_t continuations = static_cast<std::size_t>(
      std::count_if(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(i),
                    [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }));
  return i - continuations + 1;
}

// ---- Entities ------------------------------------------------------------------

[[noreturn]] void RaiseInvalidEntity(std::string_view text, std::size_t amp) {
  std::string shown = "&";
  if (amp + 1 < text.size()) shown += text.substr(amp + 1, CharLength(text, amp + 1));
  throw EInvalidEntity("Invalid HTML encoded character (" + shown + ") at position " +
                       std::to_string(CharPosition(text, amp)));
}

bool IsHighSurrogate(int32_t code) { return code >= 0xD800 && code <= 0xDBFF; }
bool IsLowSurrogate(int32_t code) { return code >= 0xDC00 && code <= 0xDFFF; }

// Reads the numeric entity whose "&" is at text[amp] (text[amp + 1] is "#"):
// the number runs to the next ";" or the end of the text. Returns its value
// (0 when it is not a whole number) and moves next past the entity.
int32_t ReadNumericEntity(std::string_view text, std::size_t amp, std::size_t& next) {
  std::size_t start = amp + 2;
  std::size_t semicolon = text.find(';', start);
  std::size_t end = semicolon == std::string_view::npos ? text.size() : semicolon;
  next = semicolon == std::string_view::npos ? text.size() : semicolon + 1;
  return platform::toInt32Def(text.substr(start, end - start), 0);
}

// Decodes the numeric entity at text[amp] into out; a UTF-16 surrogate pair
// written as two entities in a row becomes the one character it stands for.
// Returns the offset after what was decoded.
std::size_t DecodeNumericEntity(std::string_view text, std::size_t amp, std::string& out) {
  std::size_t next = 0;
  int32_t code = ReadNumericEntity(text, amp, next);
  if (IsHighSurrogate(code) && text.substr(next, 2) == "&#") {
    std::size_t after = 0;
    int32_t low = ReadNumericEntity(text, next, after);
    if (IsLowSurrogate(low)) {
      platform::appendUtf8(
          out, static_cast<char32_t>(0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00)));
      return after;
    }
  }
  if (code <= 0 || code > 0x10FFFF || IsHighSurrogate(code) || IsLowSurrogate(code)) {
    RaiseInvalidEntity(text, amp);
  }
  platform::appendUtf8(out, static_cast<char32_t>(code));
  return next;
}

// ---- Comparison ----------------------------------------------------------------

// The modes of MatchText on a word and a text already trimmed and folded.
bool MatchPrepared(std::string_view w, std::string_view t, int mode) {
  switch (mode) {
    case 0:    // " W " occurs in " T "
    case 1: {  // " W" occurs in " T"
      for (std::size_t p = t.find(w); p != std::string_view::npos; p = t.find(w, p + 1)) {
        bool blankBefore = p == 0 || t[p - 1] == ' ';
        std::size_t after = p + w.size();
        bool blankAfter = after == t.size() || t[after] == ' ';
        if (blankBefore && (mode == 1 || blankAfter)) return true;
      }
      return false;
    }
    case 2:
      return t.find(w) != std::string_view::npos;
    case 3:
      return t.starts_with(w);
    case 4:
      return platform::sameTextFolded(w, t);
    default:
      return false;
  }
}

// Whether the occurrence of a word of length n at text[at] matches in mode
// 0 (whole word), 1 (word begins with) or 2 (contains), as MatchPrepared
// decides for the first occurrence that does.
bool MatchesAt(std::string_view text, std::size_t at, std::size_t n, int mode) {
  const bool blankBefore = at == 0 || text[at - 1] == ' ';
  const bool blankAfter = at + n == text.size() || text[at + n] == ' ';
  return mode == 2 || (blankBefore && (mode == 1 || blankAfter));
}

// The characters a query word keeps outside quotes.
bool IsKeptChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("#$'+-./:[]_").find(c) != std::string_view::npos;
}

// The first character of text (a whole UTF-8 character), or def when empty.
std::string FirstCharacter(std::string_view text, const char* def) {
  return text.empty() ? std::string(def) : std::string(text.substr(0, CharLength(text, 0)));
}

// Records still in play after a word, as a share of all (one in this many),
// below which the next word is tried record by record instead of by a scan.
constexpr std::size_t kFewRecords = 16;

// The bytes of one written resource besides its values and collection name.
constexpr std::size_t kResourceRoom = 512;

// The bytes written as they are in element text or, with inAttribute, in
// attribute values.
constexpr std::array<bool, 256> PlainBytes(bool inAttribute) {
  std::array<bool, 256> plain{};
  for (int c = 0; c < 256; ++c)
    plain[static_cast<std::size_t>(c)] =
        c >= 32 ? c != '&' && c != '<' && (inAttribute ? c != '"' : c != '>')
                : !inAttribute && (c == '\t' || c == '\r');
  return plain;
}
constexpr std::array<bool, 256> kPlainInText = PlainBytes(false);
constexpr std::array<bool, 256> kPlainInAttribute = PlainBytes(true);

// Appends text (up to a NUL, where a stored string ends) escaped as the
// document writer escapes element text or, with inAttribute, attribute
// values; a line feed in element text is written as CR LF, as the
// document's text is.
void AppendEscaped(std::string& out, std::string_view text, bool inAttribute) {
  const bool* plain = inAttribute ? kPlainInAttribute.data() : kPlainInText.data();
  std::size_t run = 0;  // start of the bytes not yet appended
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (plain[c]) continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case 0:
        return;
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      case '"':
        out.append("&quot;");
        break;
      case '\n':
        if (!inAttribute) {
          out.append(!out.empty() && out.back() == '\r' ? "\n" : "\r\n");
          break;
        }
        [[fallthrough]];
      default:
        out.append("&#")
            .append(1, static_cast<char>('0' + c / 10))
            .append(1, static_cast<char>('0' + c % 10))
            .append(";");
    }
  }
  out.append(text.substr(run));
}

}  // namespace

// ---- Prepared catalogue ----------------------------------------------------------

// The values a result shows of one programme, in this order; each is kept
// trimmed, as the value routines read it, in the catalogue's Values.
enum TValueIndex {
  viTag,
  viTitle,
  viDescription,
  viSubject,
  viPublisher,
  viDate,
  viDuration,
  viSubtitles,
  viWebStartURL,
  viCount
};

// Where a record's ID is among the child elements ValueIndexOf tells apart.
constexpr int kIDValue = viCount;

// Whether name is target, an ASCII name of letters, without regard to case.
bool IsNameOf(const char* name, std::string_view target) {
  for (std::size_t i = 0; i < target.size(); ++i)
    if ((name[i] | 0x20) != (target[i] | 0x20)) return false;
  return name[target.size()] == '\0';
}

// The value an element of a record holds by its name (compared as
// XMLfindNode compares names): kIDValue for "ID", -1 for none.
int ValueIndexOf(const char* name) {
  static constexpr std::array<std::string_view, viCount + 1> kNames = {
      "",     "Title",    "Description", "Subject",     "Publisher",
      "Date", "Duration", "Subtitles",   "WebStartURL", "ID"};
  for (int k = 1; k <= viCount; ++k)
    if (IsNameOf(name, kNames[k])) return k;
  // Beyond ASCII, a character can fold to a letter of these names.
  const std::string_view n = name;
  if (std::all_of(n.begin(), n.end(), [](char c) { return (c & 0x80) == 0; })) return -1;
  for (int k = 1; k <= viCount; ++k)
    if (platform::sameTextFolded(n, kNames[k])) return k;
  return -1;
}

// Upper-cases the letters a-z of text in place.
void UpperInPlace(std::string& text) {
  for (char& c : text)
    c = static_cast<char>(c - (static_cast<unsigned char>(c - 'a') < 26 ? 32 : 0));
}

// How the data file is parsed: as the value routines' documents are, except
// that an element's first text run stays in the element, which halves the
// nodes a record takes.
constexpr unsigned kCatalogueParse = pugi::parse_default | pugi::parse_embed_pcdata;

// Where a value is in the catalogue's texts.
struct TTextSpan {
  uint32_t Offset = 0;
  uint32_t Length = 0;
};

// Offsets into the catalogue's texts are 32-bit.
constexpr std::size_t kMaxTexts = UINT32_MAX;

// One programme: its ID and where its values are.
struct TDMcv::TCVRecord {
  int32_t ID = 0;
  std::array<TTextSpan, viCount> Values{};

  // The bytes of its values.
  std::size_t Size() const {
    std::size_t size = 0;
    for (const TTextSpan& v : Values) size += v.Length;
    return size;
  }
};

// One programme's Title, Description and Subject trimmed and upper-cased, as
// compared; views into the catalogue's MatchText.
struct TDMcv::TMatchRow {
  std::string_view Title, Description, Subject;
};

// Only what searches and results read is kept: the data file's bytes, which
// were parsed in place and hold most values as they are shown, and the
// upper-cased texts compared. The document goes once the records are
// prepared.
struct TDMcv::TCatalogue {
  std::vector<TCVRecord> Records;
  TXMLText FileText;
  // The values not found as they stand in FileText: texts joined from
  // several runs, and all values of a document handed in or of a file the
  // parser converted to UTF-8. Offsets from FileText.Size on point here.
  std::string OtherText;
  // The compared texts of all records back to back, so that a scan reads
  // memory in order; Rows[i] belongs to Records[i].
  std::string MatchText;
  std::vector<TMatchRow> Rows;
  // Where each compared text ends in MatchText, three per record.
  std::vector<uint32_t> TextEnds;
  std::string RootName = "root";
  std::size_t RootNodes = 0;

  // Value k of a record.
  std::string_view Text(const TCVRecord& r, int k) const {
    const TTextSpan v = r.Values[k];
    const char* text = v.Offset < FileText.Size ? FileText.Bytes.get() + v.Offset
                                                : OtherText.data() + (v.Offset - FileText.Size);
    return {text, v.Length};
  }

  // Whether text lies in FileText.
  bool InFile(const char* text) const {
    const auto at = reinterpret_cast<std::uintptr_t>(text);
    const auto file = reinterpret_cast<std::uintptr_t>(FileText.Bytes.get());
    return at >= file && at - file < FileText.Size;
  }

  // Whether the parse kept a text run in the element itself. In a file parsed
  // in place that text lies in the file (the question is then answered
  // without the text routines, which look through all children for one).
  bool HoldsOwnText(pugi::xml_node element) const {
    return FileText.Bytes ? InFile(element.value()) : element.text().data() == element;
  }

  // Where a value read from the document is kept: in FileText when it lies
  // there, otherwise copied to OtherText.
  TTextSpan Keep(std::string_view value) {
    if (value.empty()) return {};
    if (InFile(value.data()))
      return {static_cast<uint32_t>(value.data() - FileText.Bytes.get()),
              static_cast<uint32_t>(value.size())};
    const std::size_t offset = FileText.Size + OtherText.size();
    if (value.size() > kMaxTexts - offset) throw EXMLError("The catalogue is too large");
    OtherText.append(value);
    return {static_cast<uint32_t>(offset), static_cast<uint32_t>(value.size())};
  }
};

// One request's parameters and the values every hit repeats.
struct TDMcv::TSearch {
  std::string F, Q, B;
  int32_t M = 1;
  bool InTitle = false, InNotes = false, InSubject = false;
  std::vector<std::string> Words;  // trimmed and upper-cased, as compared
  int32_t IDbase = 0;
  std::string DispName;  // trimmed
  std::string LibVirtualID;
  int32_t LibID = 0;
};

TDMcv::TDMcv() { LoadCatalogue(nullptr); }

TDMcv::~TDMcv() { DataModuleDestroy(); }

void TDMcv::LoadCatalogue(TXMLDoc doc) {
  auto catalogue = std::make_shared<TCatalogue>();
  if (doc) {
    if (XMLlock == nullptr) throw EXMLError("XML utilities are not initialised");
    platform::ReadGuard guard(*XMLlock);  // the document is read as the value routines do
    PrepareRecords(doc->document_element(), *catalogue);
  }
  Install(std::move(catalogue), 0);
}

void TDMcv::LoadCatalogueFile(const std::string& fileName) {
  // The time is read first: a file changed while it is read looks changed
  // again at the next look.
  const TDateTime fileDT = FileDateTime(fileName);
  std::error_code ignored;
  const std::uintmax_t size = std::filesystem::file_size(fileName, ignored);
  if (size != static_cast<std::uintmax_t>(-1) && size > kMaxCatalogueBytes)
    throw EXMLError(fileName + ": " + std::to_string(size) + " bytes, more than the " +
                    std::to_string(kMaxCatalogueBytes) + " a catalogue may have");
  try {
    auto catalogue = std::make_shared<TCatalogue>();
    {
      // No other thread sees this document: it is read without XMLlock.
      TXMLDoc doc = XMLloadFileInPlace(fileName, catalogue->FileText, kCatalogueParse);
      if (catalogue->FileText.Size > kMaxTexts) throw EXMLError("The catalogue is too large");
      PrepareRecords(doc->document_element(), *catalogue);
    }
    Install(std::move(catalogue), fileDT);
  } catch (...) {
    platform::releaseFreeMemory();
    throw;
  }
}

void TDMcv::Install(std::shared_ptr<const TCatalogue> aCatalogue, TDateTime aFileDT) {
  // The document's nodes went back in many small blocks, which the
  // allocator keeps unless told to return them.
  platform::releaseFreeMemory();
  std::shared_ptr<const TCatalogue> previous;
  {
    platform::WriteGuard guard(zLock);
    previous = std::exchange(fCatalogue, std::move(aCatalogue));
    zFileDT = aFileDT;
  }
  // The previous catalogue goes here, or with the last search still using it.
}

void TDMcv::PrepareRecords(pugi::xml_node aRoot, TCatalogue& aCatalogue) {
  // Room reserved but never written costs address space only, no memory:
  // the compared texts never take more than the file, nor the records more
  // than one in kRecordBytes of it (a programme of an export takes more).
  constexpr std::size_t kRecordBytes = 256;
  aCatalogue.MatchText.reserve(aCatalogue.FileText.Size);
  aCatalogue.Records.reserve(aCatalogue.FileText.Size / kRecordBytes);
  aCatalogue.TextEnds.reserve(aCatalogue.FileText.Size / kRecordBytes * 3);
  aCatalogue.RootName = aRoot.name();
  // A text the parse kept in the root itself is one of its nodes too.
  aCatalogue.RootNodes = aCatalogue.HoldsOwnText(aRoot) ? 1 : 0;
  std::array<std::string, viCount + 1> joined;  // texts of several runs
  for (pugi::xml_node node = aRoot.first_child(); node; node = node.next_sibling()) {
    ++aCatalogue.RootNodes;
    if (node.type() != pugi::node_element) continue;
    std::array<std::string_view, viCount> values{};
    values[viTag] = node.name();
    std::string_view id;
    // The first child element of each name counts, as XMLfindNode finds it.
    std::array<bool, viCount> seen{};
    bool seenID = false;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
      if (child.type() != pugi::node_element) continue;
      const int k = ValueIndexOf(child.name());
      if (k == kIDValue && !seenID) {
        seenID = true;
        id = XMLownText(child, joined[k]);
      } else if (k > 0 && k < viCount && !seen[k]) {
        seen[k] = true;
        values[k] = XMLownText(child, joined[k]);
      }
    }
    TCVRecord& r = aCatalogue.Records.emplace_back();
    r.ID = platform::toInt32Def(platform::trimView(id), 0);
    for (int k = 0; k < viCount; ++k) r.Values[k] = aCatalogue.Keep(platform::trimView(values[k]));
    for (int k : {viTitle, viDescription, viSubject}) {
      aCatalogue.MatchText.append(aCatalogue.Text(r, k));
      if (aCatalogue.MatchText.size() > kMaxTexts) throw EXMLError("The catalogue is too large");
      aCatalogue.TextEnds.push_back(static_cast<uint32_t>(aCatalogue.MatchText.size()));
    }
  }
  UpperInPlace(aCatalogue.MatchText);
  // MatchText is complete: the views into it stay valid from here on.
  const std::vector<uint32_t>& ends = aCatalogue.TextEnds;
  aCatalogue.Rows.reserve(ends.size() / 3);
  std::string_view all = aCatalogue.MatchText;
  std::size_t start = 0;
  auto next = [&](std::size_t i) {
    std::string_view text = all.substr(start, ends[i] - start);
    start = ends[i];
    return text;
  };
  for (std::size_t i = 0; i < ends.size(); i += 3) {
    TMatchRow& row = aCatalogue.Rows.emplace_back();
    row.Title = next(i);
    row.Description = next(i + 1);
    row.Subject = next(i + 2);
  }
}

std::shared_ptr<const TDMcv::TCatalogue> TDMcv::Catalogue() const {
  platform::ReadGuard guard(zLock);
  return fCatalogue;
}

std::shared_ptr<const TDMcv::TCatalogue> TDMcv::Catalogue(TDateTime& aFileDT) const {
  platform::ReadGuard guard(zLock);
  aFileDT = zFileDT;
  return fCatalogue;
}

std::size_t TDMcv::RecordCount() const { return Catalogue()->Records.size(); }

std::string TDMcv::RootName() const { return Catalogue()->RootName; }

std::size_t TDMcv::RootNodeCount() const { return Catalogue()->RootNodes; }

// ---- Listener ------------------------------------------------------------------

void TDMcv::OpenListener() {
  CloseListener();
  HTTPsvr = std::make_unique<platform::HttpServer>(
      HTTPsvrSettings,
      [this](const platform::HttpRequest& request, platform::HttpResponse& response) {
        HTTPsvrCommandGet(request, response);
      });
}

void TDMcv::CloseListener() { HTTPsvr.reset(); }

uint16_t TDMcv::ListenerPort() const { return HTTPsvr ? HTTPsvr->port() : 0; }

// ---- Request handling ----------------------------------------------------------

void TDMcv::HTTPsvrCommandGet(const platform::HttpRequest& ARequestInfo,
                              platform::HttpResponse& AResponseInfo) {
  const bool traced = TraceInto("GET: " + ARequestInfo.peerIP);
  Trace(LogEscape(ARequestInfo.path));
  try {
    std::string path = ARequestInfo.path;
    std::replace(path.begin(), path.end(), '/', '\\');
    if (path.starts_with('\\')) path.erase(0, 1);
    Log(2, LogEscape(path));
    AResponseInfo.contentText =
        platform::sameText(path, "search") ? DoSearch(ARequestInfo) : XMLdocText(XMLnewDoc("root"));
  } catch (...) {
    // A failed request answers with no content; the listener goes on.
  }
  if (traced) TraceOutOf();
  Trace(std::string(43, '-'));
}

std::string TDMcv::DoSearch(const platform::HttpRequest& ARequestInfo) {
  TSearch s;
  s.F = platform::lowerAscii(DecodeEntities(ARequestInfo.param("F")));
  s.Q = platform::lowerAscii(DecodeEntities(ARequestInfo.param("Q")));
  s.M = platform::toInt32Def(ARequestInfo.param("M"), 1);
  s.B = FirstCharacter(ARequestInfo.param("B"), "A");
  if (s.F == "searchable" || s.F.empty()) s.F = zSvr.Searchable.commaText();
  Trace("SEARCH : Q : " + LogEscape(s.Q) + " -IN- " + LogEscape(s.F));
  Trace("         M : " + std::to_string(s.M));
  Trace("         B : " + LogEscape(s.B));
  s.F += ",";
  s.InTitle = s.F.find("title,") != std::string::npos;
  s.InNotes = s.F.find("notes,") != std::string::npos;
  s.InSubject = s.F.find("subject,") != std::string::npos;

  std::vector<std::string> words;
  SplitWords(s.Q, words);
  for (const std::string& word : words)
    s.Words.push_back(platform::upperAscii(platform::trim(word)));
  s.IDbase = zIDbase;
  s.DispName = platform::trim(zDispName);
  s.LibVirtualID = std::to_string(zSvr.LibVirtualID);
  s.LibID = -static_cast<int32_t>(EnginePort);

  TDateTime fileDT = 0;
  std::shared_ptr<const TCatalogue> catalogue = Catalogue(fileDT);
  const std::vector<uint32_t> matched = MatchRows(s, *catalogue);
  const auto count = static_cast<int32_t>(matched.size());
  // The root, stamped through the value writers, is written by the document
  // writer; the resources are written straight after it as text, byte for
  // byte as the document writer would write them, into the same string.
  TXMLDoc result = XMLnewDoc("root");
  pugi::xml_node root = result->document_element();
  XMLsetAttr(root, "source", zDispName);
  XMLsetAttr(root, "count", count);
  XMLsetAttr(root, "dt", fileDT);
  std::string text = XMLdocText(result);
  if (count > 0) {
    // "<root ... />" CR LF becomes "<root ...>" CR LF, the resources, "</root>" CR LF.
    std::size_t room = text.size() + 16;
    for (uint32_t i : matched)
      room += kResourceRoom + s.DispName.size() * 2 + catalogue->Records[i].Size();
    text.reserve(room);
    text.resize(text.size() - std::string_view(" />\r\n").size());
    text.append(">\r\n");
    for (uint32_t i : matched) AddResource(text, *catalogue, catalogue->Records[i], s);
    text.append("</root>\r\n");
  }
  Trace(" ---> " + std::to_string(count));
  Trace(" ---> " + std::to_string(count));
  return text;
}

std::vector<uint32_t> TDMcv::MatchRows(const TSearch& aSearch, const TCatalogue& aCatalogue) {
  const std::size_t rows = aCatalogue.Rows.size();
  std::vector<uint32_t> matched;
  bool all = true;  // every record matches until the first word
  for (const std::string& word : aSearch.Words) {
    const std::size_t left = all ? rows : matched.size();
    // A word after a selective one is only tried on the few records still in
    // play; a scan of all texts pays only while many are.
    if (ScansWhole(aSearch.M, word) && left > rows / kFewRecords) {
      std::vector<uint32_t> hits;
      ScanWord(aSearch, aCatalogue, word, hits);
      if (!all) {
        std::vector<uint32_t> both;
        std::set_intersection(matched.begin(), matched.end(), hits.begin(), hits.end(),
                              std::back_inserter(both));
        hits = std::move(both);
      }
      matched = std::move(hits);
    } else if (all) {
      for (std::size_t i = 0; i < rows; ++i)
        if (MatchFields(aSearch, aCatalogue.Rows[i], word))
          matched.push_back(static_cast<uint32_t>(i));
    } else {
      std::erase_if(matched,
                    [&](uint32_t i) { return !MatchFields(aSearch, aCatalogue.Rows[i], word); });
    }
    all = false;
  }
  if (all) {
    matched.resize(rows);
    std::iota(matched.begin(), matched.end(), uint32_t{0});
  }
  return matched;
}

bool TDMcv::ScansWhole(int32_t aMode, std::string_view aWord) {
  return !aWord.empty() && aMode >= 0 && aMode <= 2;
}

// Finds the word's occurrences in the compared texts of all records with one
// forward pass over MatchText. Each occurrence is checked against the
// boundaries of the text it starts in (one that runs on into the next text is
// none); a record that matches is left at once for the next.
void TDMcv::ScanWord(const TSearch& aSearch, const TCatalogue& aCatalogue, std::string_view aWord,
                     std::vector<uint32_t>& aHits) {
  const std::string_view all = aCatalogue.MatchText;
  const std::vector<uint32_t>& ends = aCatalogue.TextEnds;
  const bool searched[3] = {aSearch.InTitle, aSearch.InNotes, aSearch.InSubject};
  auto from = ends.begin();
  std::size_t p = platform::findText(all, aWord, 0);
  while (p != std::string_view::npos) {
    // The text holding p: the first that ends after it; positions only grow.
    from = std::upper_bound(from, ends.end(), p);
    const auto t = static_cast<std::size_t>(from - ends.begin());
    const std::size_t start = t == 0 ? 0 : ends[t - 1];
    const std::size_t row = t / 3;
    const std::string_view text = all.substr(start, ends[t] - start);
    std::size_t next = p + 1;
    if (!searched[t % 3]) {
      next = ends[t];
    } else if (p - start + aWord.size() <= text.size() &&
               MatchesAt(text, p - start, aWord.size(), aSearch.M)) {
      aHits.push_back(static_cast<uint32_t>(row));
      next = ends[row * 3 + 2];
    }
    p = platform::findText(all, aWord, next);
  }
}

bool TDMcv::MatchFields(const TSearch& aSearch, const TMatchRow& aRecord, std::string_view aWord) {
  bool result = false;
  if (aSearch.InTitle) result = MatchPrepared(aWord, aRecord.Title, aSearch.M);
  if (!result && aSearch.InNotes) result = MatchPrepared(aWord, aRecord.Description, aSearch.M);
  if (!result && aSearch.InSubject) result = MatchPrepared(aWord, aRecord.Subject, aSearch.M);
  return result;
}

// Appends one "resource" element as the document writer writes it, indented
// one level below the root, with the text forms the value writers give.
void TDMcv::AddResource(std::string& aOut, const TCatalogue& aCatalogue, const TCVRecord& aRecord,
                        const TSearch& aSearch) {
  // base + id wraps around as 32-bit two's-complement arithmetic.
  const std::string id = std::to_string(static_cast<int32_t>(static_cast<uint32_t>(aSearch.IDbase) +
                                                             static_cast<uint32_t>(aRecord.ID)));
  const std::string libID = std::to_string(aSearch.LibID);
  auto attribute = [&](std::string_view name, std::string_view value) {
    aOut.append(" ").append(name).append("=\"");
    AppendEscaped(aOut, value, true);
    aOut += '"';
  };
  auto element = [&](std::string_view name, std::string_view text) {
    aOut.append("    <").append(name);
    if (text.empty() || text.front() == '\0') {
      aOut.append(" />\r\n");
      return;
    }
    aOut += '>';
    AppendEscaped(aOut, text, false);
    aOut.append("</").append(name).append(">\r\n");
  };
  auto value = [&](int k) { return aCatalogue.Text(aRecord, k); };
  aOut.append("  <resource");
  attribute("ID", id);
  attribute("CC", id);
  attribute("LibID", libID);
  attribute("LibMkr", aSearch.DispName);
  attribute("LocID", libID);
  attribute("LocMkr", aSearch.DispName);
  attribute("Status", "6");
  aOut.append(">\r\n");
  element("ID", id);
  element("library", aSearch.LibVirtualID);
  element("location", aSearch.LibVirtualID);
  element("gmd", value(viTag));
  element("dewey", "CV-" + std::to_string(aRecord.ID));
  element("title", value(viTitle));
  element("publisher", value(viPublisher));
  element("pubdate", value(viDate));
  element("notes", value(viDescription));
  element("extent", value(viDuration));
  element("subtitle", value(viSubtitles));
  element("url", value(viWebStartURL));
  element("subject", value(viSubject));
  aOut.append("  </resource>\r\n");
}

// ---- Text routines ---------------------------------------------------------------

bool TDMcv::MatchText(std::string_view aWord, std::string_view aText, int aMode,
                      bool aCaseSensitive) {
  std::string w = platform::trim(aWord);
  std::string t = platform::trim(aText);
  if (!aCaseSensitive) {
    w = platform::upperAscii(w);
    t = platform::upperAscii(t);
  }
  return MatchPrepared(w, t, aMode);
}

void TDMcv::SplitWords(std::string_view aText, std::vector<std::string>& aList) {
  aList.clear();
  std::string w;
  bool started = false;
  bool quoted = false;
  auto AddWord = [&] {
    if (!w.empty() && w != "-" && w != "_" && w != "/") aList.push_back(w);
    w.clear();
  };
  // Byte by byte: the bytes of a character beyond ASCII are all kept inside
  // quotes and all dropped outside, as the character would be.
  for (char c : aText) {
    if (c == '"') {
      quoted = !quoted;
    } else if (quoted) {
      w += c;
    } else if (c == ' ') {
      if (started) AddWord();
    } else {
      if (!started) {
        started = true;
        AddWord();
      }
      if (IsKeptChar(c)) w += c;
    }
  }
  if (!w.empty()) aList.push_back(w);  // the last word is kept as it stands
}

std::string TDMcv::DecodeEntities(std::string_view aText) {
  std::string out;
  out.reserve(aText.size());
  std::size_t i = 0;
  while (i < aText.size()) {
    if (aText[i] != '&') {
      out += aText[i++];
      continue;
    }
    std::string_view rest = aText.substr(i + 1);
    if (rest.starts_with("amp;")) {
      out += '&';
      i += 5;
    } else if (rest.starts_with("lt;")) {
      out += '<';
      i += 4;
    } else if (rest.starts_with("gt;")) {
      out += '>';
      i += 4;
    } else if (rest.starts_with("quot;")) {
      out += '"';
      i += 6;
    } else if (rest.starts_with('#')) {
      i = DecodeNumericEntity(aText, i, out);
    } else {
      RaiseInvalidEntity(aText, i);
    }
  }
  return out;
}
