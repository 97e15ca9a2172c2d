#include "QX8_ClickView_Answer.h"

#include <array>
#include <string_view>

#include "qcXMLutils.h"

namespace {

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

// Appends one "resource" element as the document writer writes it, indented
// one level below the root, with the text forms the value writers give.
void AddResource(std::string& aOut, const TCatalogue& aCatalogue, const TCVRecord& aRecord,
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

}  // namespace

std::string AnswerText(const TSearch& aSearch, const TCatalogue& aCatalogue,
                       const std::vector<uint32_t>& aMatched, const std::string& aSource,
                       TDateTime aFileDT) {
  const auto count = static_cast<int32_t>(aMatched.size());
  // The root, stamped through the value writers, is written by the document
  // writer; the resources are written straight after it as text, byte for
  // byte as the document writer would write them, into the same string.
  TXMLDoc result = XMLnewDoc("root");
  pugi::xml_node root = result->document_element();
  XMLsetAttr(root, "source", aSource);
  XMLsetAttr(root, "count", count);
  XMLsetAttr(root, "dt", aFileDT);
  std::string text = XMLdocText(result);
  if (count > 0) {
    // "<root ... />" CR LF becomes "<root ...>" CR LF, the resources, "</root>" CR LF.
    std::size_t room = text.size() + 16;
    for (uint32_t i : aMatched)
      room += kResourceRoom + aSearch.DispName.size() * 2 + aCatalogue.Records[i].Size();
    text.reserve(room);
    text.resize(text.size() - std::string_view(" />\r\n").size());
    text.append(">\r\n");
    for (uint32_t i : aMatched) AddResource(text, aCatalogue, aCatalogue.Records[i], aSearch);
    text.append("</root>\r\n");
  }
  return text;
}
