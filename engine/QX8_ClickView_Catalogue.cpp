#include "QX8_ClickView_Catalogue.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>

#include "ByteGroups.h"
#include "CaseFold.h"
#include "QX8_ClickView_Answer.h"
#include "RWLock.h"
#include "Text.h"
#include "TextEncoding.h"

namespace {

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
// nodes a record takes, and that comments and processing instructions are
// kept, so that the root's node count includes them (records and values
// skip them).
constexpr unsigned kCatalogueParse =
    pugi::parse_default | pugi::parse_embed_pcdata | pugi::parse_comments | pugi::parse_pi;

// Offsets into the catalogue's texts are 32-bit.
constexpr std::size_t kMaxTexts = UINT32_MAX;

// The bytes that may begin a character XML does not allow: control
// characters other than tab, line feed and carriage return, and the lead
// bytes of encoded surrogates (ED A0..BF) and of U+FFFE and U+FFFF (EF BF BE
// and EF BF BF).
constexpr std::array<bool, 256> SuspectBytes() {
  std::array<bool, 256> suspect{};
  for (int c = 0; c < 32; ++c) suspect[c] = c != '\t' && c != '\n' && c != '\r';
  suspect[0xED] = suspect[0xEF] = true;
  return suspect;
}
constexpr std::array<bool, 256> kSuspect = SuspectBytes();

// The length of the character XML does not allow at text[i], or 0.
std::size_t ForbiddenAt(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return 1;
  if (text.size() - i < 3) return 0;
  const auto second = static_cast<unsigned char>(text[i + 1]);
  const auto third = static_cast<unsigned char>(text[i + 2]);
  if (c == 0xED) return second >= 0xA0 && second <= 0xBF ? 3 : 0;     // a surrogate
  return second == 0xBF && (third == 0xBE || third == 0xBF) ? 3 : 0;  // U+FFFE, U+FFFF
}

// Where the first character XML does not allow is in text; its size when
// there is none. Eight bytes at a time: a group without a control character
// and without the bytes ED and EF holds none.
std::size_t FirstForbidden(std::string_view text) {
  using namespace bytegroups;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    const uint64_t v = Load(text.data() + i);
    if ((HasControl(v) | Holds(v, 0xED) | Holds(v, 0xEF)) != 0) break;
  }
  for (; i < text.size(); ++i)
    if (kSuspect[static_cast<unsigned char>(text[i])] && ForbiddenAt(text, i)) return i;
  return text.size();
}

// Whether text holds none of the bytes that need a closer look: no control
// character, "&", "<" or ">" (which answers escape) and no byte that can
// begin a character XML does not allow. Eight bytes at a time: most values
// are such, and are then neither cleaned nor escaped.
bool IsOrdinary(std::string_view text) {
  using namespace bytegroups;
  auto special = [](uint64_t v) {
    return HasControl(v) | Holds(v, '&') | Holds(v, '<') | Holds(v, '>') | Holds(v, 0xED) |
           Holds(v, 0xEF);
  };
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8)
    if (special(Load(text.data() + i)) != 0) return false;
  if (i == text.size()) return true;
  uint64_t tail = kOnes * 'a';  // the bytes past the end count as ordinary
  std::memcpy(&tail, text.data() + i, text.size() - i);
  return special(tail) == 0;
}

// text without the characters XML does not allow, in aOut; false, leaving
// aOut alone, when it has none.
bool DropForbidden(std::string_view text, std::string& aOut) {
  std::size_t i = FirstForbidden(text);
  if (i == text.size()) return false;
  aOut.assign(text.substr(0, i));
  while (i < text.size()) {
    const std::size_t n = kSuspect[static_cast<unsigned char>(text[i])] ? ForbiddenAt(text, i) : 0;
    if (n > 0) {
      i += n;
    } else {
      aOut += text[i++];
    }
  }
  return true;
}

// Names of the encodings a data file may declare, compared without regard to
// case.
bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view n) { return platform::sameText(name, n); });
}

// Replaces the file's bytes with text (and the NUL after it).
void Replace(TXMLText& aText, const std::string& text) {
  aText.Bytes = std::make_unique_for_overwrite<char[]>(text.size() + 1);
  std::memcpy(aText.Bytes.get(), text.data(), text.size());
  aText.Bytes[text.size()] = '\0';
  aText.Size = text.size();
}

// Turns the data file's bytes into UTF-8, by the encoding its byte-order mark
// or declaration names; bytes that are not UTF-8 in a file read as UTF-8 are
// taken as windows-1252.
void DecodeDataFile(TXMLText& aText) {
  const std::string_view bytes(aText.Bytes.get(), aText.Size);
  if (const int order = platform::utf16ByteOrder(bytes)) {
    Replace(aText, platform::utf16BytesToUtf8(bytes, order));
    return;
  }
  const std::string_view declared = platform::declaredXmlEncoding(bytes);
  const bool marked = bytes.starts_with("\xEF\xBB\xBF");
  if (marked || declared.empty() || IsOneOf(declared, {"UTF-8", "UTF8", "US-ASCII", "ASCII"})) {
    if (!platform::isUtf8(bytes)) Replace(aText, platform::repairUtf8(bytes));
  } else if (IsOneOf(declared, {"ISO-8859-1", "ISO8859-1", "ISO_8859-1", "LATIN1", "LATIN-1", "L1",
                                "CP819", "IBM819"})) {
    Replace(aText, platform::latin1ToUtf8(bytes));
  } else if (IsOneOf(declared, {"WINDOWS-1252", "CP1252", "X-CP1252"})) {
    Replace(aText, platform::windows1252ToUtf8(bytes));
  } else if (IsOneOf(declared, {"UTF-16", "UTF-16LE", "UTF-16BE", "UTF16"})) {
    throw EXMLError("declares the encoding \"" + std::string(declared) +
                    "\" but is not written in it");
  } else {
    throw EXMLError("the encoding \"" + std::string(declared) + "\" is not supported");
  }
}

// Reads the records of the catalogue's root element into aCatalogue.
void PrepareRecords(pugi::xml_node aRoot, TCatalogue& aCatalogue) {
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
  std::array<std::string, viCount> cleaned;     // values with characters left out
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
    std::array<bool, viCount> ordinary{};
    for (int k = 1; k < viCount; ++k) {
      ordinary[k] = IsOrdinary(values[k]);
      if (!ordinary[k] && DropForbidden(values[k], cleaned[k])) {
        values[k] = cleaned[k];
        ++aCatalogue.CleanedValues;
      }
    }
    TCVRecord& r = aCatalogue.Records.emplace_back();
    r.ID = platform::toInt32Def(platform::trimView(id), 0);
    for (int k = 0; k < viCount; ++k)
      r.Values[k] = aCatalogue.Keep(platform::trimView(values[k]), ordinary[k]);
    for (int k : {viTitle, viDescription, viSubject}) {
      aCatalogue.MatchText.append(platform::trimView(values[k]));
      if (aCatalogue.MatchText.size() > kMaxTexts) throw EXMLError("The catalogue is too large");
      aCatalogue.TextEnds.push_back(static_cast<uint32_t>(aCatalogue.MatchText.size()));
    }
  }
  UpperInPlace(aCatalogue.MatchText);
}

}  // namespace

bool TCatalogue::InFile(const char* text) const {
  const auto at = reinterpret_cast<std::uintptr_t>(text);
  const auto file = reinterpret_cast<std::uintptr_t>(FileText.Bytes.get());
  return at >= file && at - file < FileText.Size;
}

bool TCatalogue::HoldsOwnText(pugi::xml_node element) const {
  return FileText.Bytes ? InFile(element.value()) : element.text().data() == element;
}

TMatchRow TCatalogue::Row(std::size_t i) const {
  const std::string_view all = MatchText;
  const std::size_t start = i == 0 ? 0 : TextEnds[i * 3 - 1];
  auto text = [&](std::size_t from, std::size_t k) {
    return all.substr(from, TextEnds[i * 3 + k] - from);
  };
  return {text(start, 0), text(TextEnds[i * 3], 1), text(TextEnds[i * 3 + 1], 2)};
}

TTextSpan TCatalogue::Keep(std::string_view value, bool aPlain) {
  if (value.empty()) return {};
  if (!aPlain && !IsPlainText(value)) {
    std::string escaped;
    AppendEscaped(escaped, value, false);
    return Copy(escaped);
  }
  if (InFile(value.data()))
    return {static_cast<uint32_t>(value.data() - FileText.Bytes.get()),
            static_cast<uint32_t>(value.size())};
  return Copy(value);
}

TTextSpan TCatalogue::Copy(std::string_view value) {
  if (value.empty()) return {};
  const std::size_t offset = FileText.Size + OtherText.size();
  if (value.size() > kMaxTexts - offset) throw EXMLError("The catalogue is too large");
  OtherText.append(value);
  return {static_cast<uint32_t>(offset), static_cast<uint32_t>(value.size())};
}

std::shared_ptr<const TCatalogue> CatalogueFromDoc(const TXMLDoc& doc) {
  auto catalogue = std::make_shared<TCatalogue>();
  if (doc) {
    if (XMLlock == nullptr) throw EXMLError("XML utilities are not initialised");
    platform::ReadGuard guard(*XMLlock);  // the document is read as the value routines do
    PrepareRecords(doc->document_element(), *catalogue);
  }
  return catalogue;
}

std::shared_ptr<const TCatalogue> CatalogueFromFile(const std::string& fileName) {
  std::error_code ignored;
  const std::uintmax_t size = std::filesystem::file_size(fileName, ignored);
  if (size != static_cast<std::uintmax_t>(-1) && size > kMaxCatalogueBytes)
    throw EXMLError(fileName + ": " + std::to_string(size) + " bytes, more than the " +
                    std::to_string(kMaxCatalogueBytes) + " a catalogue may have");
  auto catalogue = std::make_shared<TCatalogue>();
  // No other thread sees this document: it is read without XMLlock.
  TXMLDoc doc = XMLloadFileInPlace(fileName, catalogue->FileText, kCatalogueParse, &DecodeDataFile);
  if (catalogue->FileText.Size > kMaxTexts) throw EXMLError("The catalogue is too large");
  PrepareRecords(doc->document_element(), *catalogue);
  return catalogue;
}
