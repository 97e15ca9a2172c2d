#include "QX8_ClickView_Answer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "ByteGroups.h"
#include "qcXMLutils.h"

namespace {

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

}  // namespace

bool IsPlainText(std::string_view text) {
  // Eight bytes at a time: a group with no control character, "&", "<" or
  // ">" is plain; any other is looked at byte by byte.
  using namespace bytegroups;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    const uint64_t v = Load(text.data() + i);
    if ((HasControl(v) | Holds(v, '&') | Holds(v, '<') | Holds(v, '>')) == 0) continue;
    for (std::size_t k = i; k < i + 8; ++k)
      if (!kPlainInText[static_cast<unsigned char>(text[k])]) return false;
  }
  for (; i < text.size(); ++i)
    if (!kPlainInText[static_cast<unsigned char>(text[i])]) return false;
  return true;
}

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

// What every resource of one answer repeats, escaped once: the text before
// its id, between its ids and after the last.
struct TResourceParts {
  explicit TResourceParts(const TSearch& aSearch) {
    const std::string libID = std::to_string(aSearch.LibID);
    std::string shop;  // the collection's name as an attribute value
    AppendEscaped(shop, aSearch.DispName, true);
    std::string library;
    AppendEscaped(library, aSearch.LibVirtualID, false);
    AfterCC = "\" LibID=\"" + libID + "\" LibMkr=\"" + shop + "\" LocID=\"" + libID +
              "\" LocMkr=\"" + shop + "\" Status=\"6\">\r\n    <ID>";
    AfterID = "</ID>\r\n    <library>" + library + "</library>\r\n    <location>" + library +
              "</location>\r\n";
  }
  std::string AfterCC, AfterID;
};

namespace {

// The elements a resource shows of its record's values, in this order, with
// their start and end tags as written.
struct TValueElement {
  int Value;
  std::string_view Start, End, Empty;
};
constexpr TValueElement kTagElement = {viTag, "    <gmd>", "</gmd>\r\n", "    <gmd />\r\n"};
constexpr TValueElement kValueElements[] = {
    {viTitle, "    <title>", "</title>\r\n", "    <title />\r\n"},
    {viPublisher, "    <publisher>", "</publisher>\r\n", "    <publisher />\r\n"},
    {viDate, "    <pubdate>", "</pubdate>\r\n", "    <pubdate />\r\n"},
    {viDescription, "    <notes>", "</notes>\r\n", "    <notes />\r\n"},
    {viDuration, "    <extent>", "</extent>\r\n", "    <extent />\r\n"},
    {viSubtitles, "    <subtitle>", "</subtitle>\r\n", "    <subtitle />\r\n"},
    {viWebStartURL, "    <url>", "</url>\r\n", "    <url />\r\n"},
    {viSubject, "    <subject>", "</subject>\r\n", "    <subject />\r\n"},
};

// The fixed texts of a resource around its ids and its record's number.
constexpr std::string_view kResourceStart = "  <resource ID=\"", kBetweenIDs = "\" CC=\"",
                           kDeweyStart = "    <dewey>CV-", kDeweyEnd = "</dewey>\r\n",
                           kResourceEnd = "  </resource>\r\n";

// The record's ID with the search's base added; base + id wraps around as
// 32-bit two's-complement arithmetic.
std::string ResultID(const TSearch& aSearch, const TCVRecord& aRecord) {
  return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(aSearch.IDbase) +
                                             static_cast<uint32_t>(aRecord.ID)));
}

// The decimal digits of value, with a minus sign when it is negative.
std::size_t DecimalSize(int64_t value) {
  std::size_t size = value < 0 ? 2 : 1;
  for (uint64_t rest = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
       rest >= 10; rest /= 10)
    ++size;
  return size;
}

// The bytes AddResource appends for the record.
uint64_t ResourceSize(const TCatalogue& aCatalogue, const TCVRecord& aRecord,
                      const TSearch& aSearch, const TResourceParts& aParts) {
  auto element = [&](const TValueElement& e) -> uint64_t {
    const std::string_view value = aCatalogue.Text(aRecord, e.Value);
    return value.empty() ? e.Empty.size() : e.Start.size() + value.size() + e.End.size();
  };
  const int32_t resultID = static_cast<int32_t>(static_cast<uint32_t>(aSearch.IDbase) +
                                                static_cast<uint32_t>(aRecord.ID));
  uint64_t size = kResourceStart.size() + kBetweenIDs.size() + aParts.AfterCC.size() +
                  aParts.AfterID.size() + 3 * DecimalSize(resultID) + element(kTagElement) +
                  kDeweyStart.size() + DecimalSize(aRecord.ID) + kDeweyEnd.size() +
                  kResourceEnd.size();
  for (const TValueElement& e : kValueElements) size += element(e);
  return size;
}

// A fixed buffer appended to as a string is, by whole texts the caller has
// made sure fit.
struct TBufferOut {
  char* At;
  TBufferOut& append(std::string_view text) {
    std::memcpy(At, text.data(), text.size());
    At += text.size();
    return *this;
  }
};

// Appends one "resource" element as the document writer writes it, indented
// one level below the root, with the text forms the value writers give. The
// record's values are kept escaped as element text, so they are copied as
// they are. Out is a std::string or a TBufferOut.
template <class Out>
void AddResource(Out& aOut, const TCatalogue& aCatalogue, const TCVRecord& aRecord,
                 const TSearch& aSearch, const TResourceParts& aParts) {
  const std::string id = ResultID(aSearch, aRecord);
  aOut.append(kResourceStart).append(id).append(kBetweenIDs).append(id);
  aOut.append(aParts.AfterCC).append(id).append(aParts.AfterID);
  auto element = [&](const TValueElement& e) {
    const std::string_view value = aCatalogue.Text(aRecord, e.Value);
    if (value.empty())
      aOut.append(e.Empty);
    else
      aOut.append(e.Start).append(value).append(e.End);
  };
  element(kTagElement);
  aOut.append(kDeweyStart).append(std::to_string(aRecord.ID)).append(kDeweyEnd);
  for (const TValueElement& e : kValueElements) element(e);
  aOut.append(kResourceEnd);
}

// The root's end tag and line end.
constexpr std::string_view kRootEnd = "</root>\r\n";

}  // namespace

TAnswerWriter::TAnswerWriter(const TSearch& aSearch, std::shared_ptr<const TCatalogue> aCatalogue,
                             std::vector<uint32_t> aMatched, const std::string& aSource,
                             TDateTime aFileDT)
    : fSearch(aSearch),
      fCatalogue(std::move(aCatalogue)),
      fMatched(std::move(aMatched)),
      fParts(std::make_unique<TResourceParts>(fSearch)) {
  fSearch.Abandoned = nullptr;  // the writer may outlive what the check asks
  // The root, stamped through the value writers, is written by the document
  // writer; the resources follow it as text, byte for byte as the document
  // writer would write them.
  TXMLDoc result = XMLnewDoc("root");
  pugi::xml_node root = result->document_element();
  XMLsetAttr(root, "source", aSource);
  XMLsetAttr(root, "count", static_cast<int32_t>(fMatched.size()));
  XMLsetAttr(root, "dt", aFileDT);
  fHead = XMLdocText(result);
  fSize = fHead.size();
  if (fMatched.empty()) return;
  // "<root ... />" CR LF becomes "<root ...>" CR LF, the resources, "</root>" CR LF.
  fHead.resize(fHead.size() - std::string_view(" />\r\n").size());
  fHead.append(">\r\n");
  fSize = fHead.size() + kRootEnd.size();
  fSizes.reserve(fMatched.size());
  for (uint32_t i : fMatched) {
    const uint64_t size = ResourceSize(*fCatalogue, fCatalogue->Records[i], fSearch, *fParts);
    fSizes.push_back(static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX)));
    fSize += size;
  }
}

TAnswerWriter::~TAnswerWriter() = default;
TAnswerWriter::TAnswerWriter(TAnswerWriter&&) noexcept = default;

bool TAnswerWriter::WriteNext(std::string& aOut, std::size_t aBytes) {
  if (fDone) return false;
  const std::size_t start = aOut.size();
  if (!fHeadWritten) {
    aOut.append(fHead);
    fHeadWritten = true;
  }
  while (fNext < fMatched.size() && aOut.size() - start < aBytes)
    AddResource(aOut, *fCatalogue, fCatalogue->Records[fMatched[fNext++]], fSearch, *fParts);
  if (fNext == fMatched.size()) {
    if (!fMatched.empty()) aOut.append(kRootEnd);
    fDone = true;
  }
  return true;
}

std::size_t TAnswerWriter::WriteInto(char* aBuffer, std::size_t aCapacity) {
  if (fDone) return 0;
  TBufferOut out{aBuffer};
  auto room = [&] { return aCapacity - static_cast<std::size_t>(out.At - aBuffer); };
  if (!fHeadWritten) {
    if (fHead.size() > room()) return 0;
    out.append(fHead);
    fHeadWritten = true;
  }
  // A resource of UINT32_MAX bytes or more never fits: WriteNext writes it.
  while (fNext < fMatched.size() && fSizes[fNext] < UINT32_MAX && fSizes[fNext] <= room())
    AddResource(out, *fCatalogue, fCatalogue->Records[fMatched[fNext++]], fSearch, *fParts);
  if (fNext == fMatched.size() && (fMatched.empty() || kRootEnd.size() <= room())) {
    if (!fMatched.empty()) out.append(kRootEnd);
    fDone = true;
  }
  return static_cast<std::size_t>(out.At - aBuffer);
}

std::string AnswerText(const TSearch& aSearch, const TCatalogue& aCatalogue,
                       const std::vector<uint32_t>& aMatched, const std::string& aSource,
                       TDateTime aFileDT) {
  // The catalogue outlives this call: the writer borrows it.
  TAnswerWriter writer(aSearch,
                       std::shared_ptr<const TCatalogue>(std::shared_ptr<void>(), &aCatalogue),
                       aMatched, aSource, aFileDT);
  std::string text;
  text.reserve(static_cast<std::size_t>(writer.Size()));
  while (writer.WriteNext(text, SIZE_MAX)) {
  }
  return text;
}
