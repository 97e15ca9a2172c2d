// The answer writer: the XML result document of a search, a "root" element
// (source, count, dt) holding one "resource" per matched programme, shaped
// like the library's own resources, written byte for byte as the document
// writer writes it. The catalogue keeps its values escaped as element text
// with AppendEscaped, so that an answer copies them as they are.
//
// An answer is written piece by piece from the list of matched records, so
// that a large one is never held whole: its exact size is known before the
// first piece, and each piece is a run of whole resources, written straight
// into the listener's buffer when they fit.
//
// Thread-safety: a TAnswerWriter is used by one thread at a time; any number
// of answers may be written at once from one catalogue, which they only read
// and keep alive while they write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DateTime.h"
#include "QX8_ClickView_Catalogue.h"
#include "QX8_ClickView_Search.h"

// Whether text is written in element text as it stands: no byte of it needs
// escaping.
bool IsPlainText(std::string_view text);

// Appends text (up to a NUL, where a stored string ends) escaped as the
// document writer escapes element text or, with inAttribute, attribute
// values; a line feed in element text is written as CR LF, as the
// document's text is.
void AppendEscaped(std::string& out, std::string_view text, bool inAttribute);

struct TResourceParts;

// The result document for the records aMatched of aCatalogue, in that order:
// the root carries aSource as "source", their number as "count" and aFileDT
// as "dt".
class TAnswerWriter {
 public:
  TAnswerWriter(const TSearch& aSearch, std::shared_ptr<const TCatalogue> aCatalogue,
                std::vector<uint32_t> aMatched, const std::string& aSource, TDateTime aFileDT);
  ~TAnswerWriter();
  TAnswerWriter(TAnswerWriter&&) noexcept;
  TAnswerWriter& operator=(TAnswerWriter&&) = delete;

  // The whole answer's bytes.
  uint64_t Size() const { return fSize; }
  // Appends the next piece to aOut: whole resources until at least aBytes
  // have been appended, or the rest of the answer. False, appending nothing,
  // once the whole answer has been written.
  bool WriteNext(std::string& aOut, std::size_t aBytes);
  // Writes the next piece into aBuffer: the whole parts of the answer (its
  // head, resources, its end) that fit in aCapacity bytes, and returns how
  // many bytes it wrote. 0 when the next part is larger than aCapacity (then
  // WriteNext writes it) or the whole answer has been written.
  std::size_t WriteInto(char* aBuffer, std::size_t aCapacity);

 private:
  TSearch fSearch;
  std::shared_ptr<const TCatalogue> fCatalogue;
  std::vector<uint32_t> fMatched;
  std::vector<uint32_t> fSizes;                  // the bytes of each of fMatched's resources
  std::unique_ptr<const TResourceParts> fParts;  // what every resource repeats
  std::string fHead;                             // the declaration and the root's start tag
  uint64_t fSize = 0;
  std::size_t fNext = 0;  // the next of fMatched to write
  bool fHeadWritten = false;
  bool fDone = false;
};

// The whole answer as one text, for small answers and tests.
std::string AnswerText(const TSearch& aSearch, const TCatalogue& aCatalogue,
                       const std::vector<uint32_t>& aMatched, const std::string& aSource,
                       TDateTime aFileDT);
