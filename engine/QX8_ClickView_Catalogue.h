// The loaded ClickView catalogue: the records a search reads and a result
// shows, prepared once when the data file is loaded. The catalogue's records
// are the child elements of its root; of each, the values the search reads
// (ID, tag name, the first Title, Description, Subject, Publisher, Date,
// Duration, Subtitles and WebStartURL, trimmed, and the upper-cased forms the
// comparisons use) are read once as the XML value routines read them and the
// document is let go. A data file is parsed in place in its own bytes, which
// the catalogue keeps, so that most values stay where the file holds them.
// Whatever the file holds, a value keeps only characters XML allows (no
// control characters but tab, line feed and carriage return, no lone
// surrogates, no U+FFFE or U+FFFF), so that every answer is well-formed;
// the search compares the values so cleaned.
//
// Ownership and thread-safety: a loader builds a catalogue on its own thread
// and hands it out whole; from then on it never changes, and any number of
// threads may read it at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qcXMLutils.h"

// The values a result shows of one programme, in this order; each is kept
// trimmed, as the value routines read it, and escaped as an answer writes it
// in element text, in the catalogue's texts.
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

// Where a value is in the catalogue's texts.
struct TTextSpan {
  uint32_t Offset = 0;
  uint32_t Length = 0;
};

// One programme: its ID and where its values are.
struct TCVRecord {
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
// compared; views into the catalogue's MatchText, valid while it lives.
struct TMatchRow {
  std::string_view Title, Description, Subject;
};

// Only what searches and results read is kept: the data file's bytes, which
// were parsed in place and hold most values as they are shown, and the
// upper-cased texts compared. The document goes once the records are
// prepared.
struct TCatalogue {
  std::vector<TCVRecord> Records;
  TXMLText FileText;
  // The values not found as they stand in FileText: texts joined from
  // several runs, values that needed escaping, and all values of a document
  // handed in or of a file the parser converted to UTF-8. Offsets from
  // FileText.Size on point here.
  std::string OtherText;
  // The compared texts of all records back to back, so that a scan reads
  // memory in order; Row(i) belongs to Records[i].
  std::string MatchText;
  // Where each compared text ends in MatchText, three per record.
  std::vector<uint32_t> TextEnds;
  std::string RootName = "root";
  std::size_t RootNodes = 0;
  // The values that held characters XML does not allow, which were left out.
  std::size_t CleanedValues = 0;

  // Value k of a record, escaped as element text.
  std::string_view Text(const TCVRecord& r, int k) const {
    const TTextSpan v = r.Values[k];
    const char* text = v.Offset < FileText.Size ? FileText.Bytes.get() + v.Offset
                                                : OtherText.data() + (v.Offset - FileText.Size);
    return {text, v.Length};
  }

  // The compared texts of Records[i].
  TMatchRow Row(std::size_t i) const;

  // Whether text lies in FileText.
  bool InFile(const char* text) const;
  // Whether the parse kept a text run in the element itself. In a file parsed
  // in place that text lies in the file (the question is then answered
  // without the text routines, which look through all children for one).
  bool HoldsOwnText(pugi::xml_node element) const;
  // Where a value read from the document is kept: in FileText when it lies
  // there and needs no escaping, otherwise copied (escaped) to OtherText.
  // Throws EXMLError when the texts outgrow their 32-bit offsets.
  // aPlain says the value is known to need no escaping.
  TTextSpan Keep(std::string_view value, bool aPlain = false);
  TTextSpan Copy(std::string_view value);  // to OtherText as it stands
};

// The largest data file loaded: 100,000 programmes take about 50 MB, and a
// load holds the file's text and its parsed tree at once, several times its
// size. A larger file is refused before it is read.
constexpr std::uintmax_t kMaxCatalogueBytes = std::uintmax_t{1} << 30;

// A catalogue of the document's records, read under XMLlock as the value
// routines read documents. A nil document gives an empty catalogue. Throws
// EXMLError when the XML utilities are not initialised or the texts are too
// large.
std::shared_ptr<const TCatalogue> CatalogueFromDoc(const TXMLDoc& doc);

// Parses the file in place and prepares its records. The file is read in the
// encoding its byte-order mark or XML declaration names (UTF-8, UTF-16,
// ISO-8859-1 or windows-1252); without either, as UTF-8, with any bytes that
// are not UTF-8 taken as windows-1252. Throws EXMLError naming the file when
// it is larger than kMaxCatalogueBytes, names another encoding, or cannot be
// read or parsed. Takes no lock.
std::shared_ptr<const TCatalogue> CatalogueFromFile(const std::string& fileName);
