#include "QX8_ClickView_DM.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "Memory.h"
#include "QX8_ClickView_Answer.h"
#include "QX8_ClickView_Catalogue.h"
#include "QX8_ClickView_Index.h"
#include "QX8_ClickView_Search.h"
#include "Text.h"
#include "Utf16.h"
#include "qcLog.h"

uint16_t EnginePort = 2;

namespace {

// A query refused before it is searched.
class EInvalidQuery : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A result document handed to the listener piece by piece as the client
// takes it: each piece is written when asked for, into the listener's buffer
// the whole resources that fit in it; a resource larger than the buffer is
// written aside and handed over in parts.
class TAnswerBody : public platform::HttpBodySource {
 public:
  explicit TAnswerBody(TAnswerWriter aWriter) : fWriter(std::move(aWriter)) {}
  uint64_t size() const override { return fWriter.Size(); }
  std::size_t read(char* aBuffer, std::size_t aCapacity) override {
    if (fAt == fPending.size()) {
      if (const std::size_t n = fWriter.WriteInto(aBuffer, aCapacity)) return n;
      fPending.clear();
      fAt = 0;
      if (!fWriter.WriteNext(fPending, aCapacity)) return 0;
    }
    const std::size_t n = std::min(aCapacity, fPending.size() - fAt);
    std::memcpy(aBuffer, fPending.data() + fAt, n);
    fAt += n;
    return n;
  }

 private:
  TAnswerWriter fWriter;
  std::string fPending;  // written, not yet read
  std::size_t fAt = 0;   // where the next read starts in fPending
};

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

// The characters a query word keeps outside quotes.
bool IsKeptChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("#$'+-./:[]_").find(c) != std::string_view::npos;
}

// The first character of text (a whole UTF-8 character), or def when empty.
std::string FirstCharacter(std::string_view text, const char* def) {
  return text.empty() ? std::string(def) : std::string(text.substr(0, CharLength(text, 0)));
}

}  // namespace

TDMcv::TDMcv() { LoadCatalogue(nullptr); }

TDMcv::~TDMcv() { DataModuleDestroy(); }

void TDMcv::LoadCatalogue(TXMLDoc doc) { Install(CatalogueFromDoc(doc), 0); }

void TDMcv::LoadCatalogueFile(const std::string& fileName) {
  // The time is read first: a file changed while it is read looks changed
  // again at the next look.
  const TDateTime fileDT = FileDateTime(fileName);
  try {
    Install(CatalogueFromFile(fileName), fileDT);
  } catch (...) {
    platform::releaseFreeMemory();
    throw;
  }
}

void TDMcv::Install(std::shared_ptr<const TCatalogue> aCatalogue, TDateTime aFileDT) {
  if (aCatalogue->CleanedValues > 0)
    Log(1, "Catalogue: " + std::to_string(aCatalogue->CleanedValues) +
               " values held characters XML does not allow; they were left out");
  // The document's nodes went back in many small blocks, which the
  // allocator keeps unless told to return them.
  platform::releaseFreeMemory();
  std::shared_ptr<const TCatalogue> previous;
  std::shared_ptr<const TCatalogueIndex> previousIndex;
  {
    platform::WriteGuard guard(zLock);
    previous = std::exchange(fCatalogue, aCatalogue);
    previousIndex = std::exchange(fIndex, nullptr);
    zFileDT = aFileDT;
  }
  // The previous catalogue goes here, or with the last search still using it.
  if (aCatalogue->Records.empty()) return;  // nothing to index
  std::lock_guard<std::mutex> guard(fIndexBuildLock);
  if (fIndexBuild.valid()) fIndexBuild.wait();  // one build at a time
  try {
    fIndexBuild = std::async(std::launch::async,
                             [this, catalogue = std::move(aCatalogue)] { BuildIndex(catalogue); });
  } catch (const std::system_error&) {
    // No thread to build on: searches go on scanning.
  }
}

void TDMcv::BuildIndex(std::shared_ptr<const TCatalogue> aCatalogue) {
  try {
    auto index = std::make_shared<const TCatalogueIndex>(*aCatalogue, &fStopIndex);
    platform::releaseFreeMemory();  // what the build held for a while
    platform::WriteGuard guard(zLock);
    if (fCatalogue == aCatalogue) fIndex = std::move(index);
  } catch (const std::bad_alloc&) {
    // Searches go on scanning this catalogue.
    platform::releaseFreeMemory();
  } catch (const EIndexStopped&) {
    // The module is going.
  }
}

void TDMcv::WaitForIndex() {
  std::lock_guard<std::mutex> guard(fIndexBuildLock);
  if (fIndexBuild.valid()) fIndexBuild.wait();
}

std::shared_ptr<const TCatalogue> TDMcv::Catalogue() const {
  platform::ReadGuard guard(zLock);
  return fCatalogue;
}

std::shared_ptr<const TCatalogue> TDMcv::Catalogue(TDateTime& aFileDT) const {
  std::shared_ptr<const TCatalogueIndex> ignored;
  return Catalogue(aFileDT, ignored);
}

std::shared_ptr<const TCatalogue> TDMcv::Catalogue(
    TDateTime& aFileDT, std::shared_ptr<const TCatalogueIndex>& aIndex) const {
  platform::ReadGuard guard(zLock);
  aFileDT = zFileDT;
  aIndex = fIndex;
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
    if (platform::sameText(path, "search")) {
      DoSearch(ARequestInfo, AResponseInfo);
    } else {
      AResponseInfo.contentText = XMLdocText(XMLnewDoc("root"));
    }
  } catch (...) {
    // A failed request answers with no content; the listener goes on.
  }
  if (traced) TraceOutOf();
  Trace(std::string(43, '-'));
}

void TDMcv::DoSearch(const platform::HttpRequest& ARequestInfo,
                     platform::HttpResponse& AResponseInfo) {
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
  if (words.size() > kMaxSearchWords) {
    Log(1, "Search refused: " + std::to_string(words.size()) + " words in " +
               std::to_string(s.Q.size()) + " bytes, more than the " +
               std::to_string(kMaxSearchWords) + " words a search may have");
    throw EInvalidQuery("too many words");
  }
  for (const std::string& word : words)
    s.Words.push_back(platform::upperAscii(platform::trim(word)));
  DropRepeatedWords(s.Words);
  s.Abandoned = [&ARequestInfo] { return ARequestInfo.abandoned(); };
  s.IDbase = zIDbase;
  s.DispName = platform::trim(zDispName);
  s.LibVirtualID = std::to_string(zSvr.LibVirtualID);
  s.LibID = -static_cast<int32_t>(EnginePort);

  TDateTime fileDT = 0;
  std::shared_ptr<const TCatalogueIndex> index;
  std::shared_ptr<const TCatalogue> catalogue = Catalogue(fileDT, index);
  std::vector<uint32_t> matched = MatchRows(s, *catalogue, zUseIndex ? index.get() : nullptr);
  const std::size_t count = matched.size();
  AResponseInfo.bodySource = std::make_unique<TAnswerBody>(
      TAnswerWriter(s, std::move(catalogue), std::move(matched), zDispName, fileDT));
  Trace(" ---> " + std::to_string(count));
  Trace(" ---> " + std::to_string(count));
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
