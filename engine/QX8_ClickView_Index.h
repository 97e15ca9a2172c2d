// The search index of a catalogue: every distinct word of the compared texts
// (Title, Description and Subject, trimmed and upper-cased, words split at
// blanks only) with the texts it occurs in. For a query word it gives the
// records that may match, a superset of those that do, so that the exact
// comparison has few records to decide on instead of all of them.
//
// A word without blanks matches in mode 0 only where it is a word of the
// text, in mode 1 or 3 only where a word of the text begins with it, and in
// mode 2 only where a word of the text holds it. A phrase is narrowed by one
// of its words, the one found in fewest texts. Mode 4 compares whole texts
// with case folding beyond ASCII, which the upper-cased words do not show,
// and is never narrowed.
//
// Ownership and thread-safety: an index is built once, on one thread, from a
// catalogue it keeps nothing of; from then on it never changes and any
// number of threads may read it at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QX8_ClickView_Catalogue.h"

// An index build given up because its owner stops.
class EIndexStopped : public std::exception {
 public:
  const char* what() const noexcept override { return "The index build was stopped"; }
};

class TCatalogueIndex {
 public:
  // Indexes the catalogue's compared texts. Throws std::bad_alloc when memory
  // runs out, and EIndexStopped soon after aStop (when given) is set.
  explicit TCatalogueIndex(const TCatalogue& aCatalogue, const std::atomic<bool>* aStop = nullptr);

  // The records, in catalogue order, whose texts in the fields searched (in
  // the order title, notes, subject) may match aWord (trimmed, upper-cased,
  // not empty) in aMode. Nothing when the index cannot narrow the word: mode
  // 4 or any other, or more than aLimit texts to look at.
  std::optional<std::vector<uint32_t>> Candidates(std::string_view aWord, int aMode,
                                                  const bool aSearched[3],
                                                  std::size_t aLimit) const;

  // The distinct words indexed, and the bytes the index takes.
  std::size_t WordCount() const { return fWordStart.empty() ? 0 : fWordStart.size() - 1; }
  std::size_t MemoryBytes() const;

 private:
  // Words by their place in the sorted list: [first, last).
  struct TWordRange {
    uint32_t First = 0, Last = 0;
  };
  std::string_view Word(uint32_t w) const;
  TWordRange Exact(std::string_view aPart) const;
  TWordRange Prefixed(std::string_view aPart) const;
  // The words holding aPart, in sorted order.
  std::vector<uint32_t> Holding(std::string_view aPart) const;
  // The texts the words occur in, at most.
  std::size_t TextsOf(TWordRange aRange) const;
  std::size_t TextsOf(const std::vector<uint32_t>& aWords) const;
  // Appends the records of the word's texts in the fields searched.
  void AppendRecords(uint32_t w, const bool aSearched[3], std::vector<uint32_t>& aRecords) const;

  // The distinct words, sorted, each followed by a blank (which no word
  // holds, so that a part found in this text lies inside one word).
  std::string fWords;
  std::vector<uint32_t> fWordStart;  // where each word starts in fWords, and the end
  // The texts of each word (record * 3 + field, field 0 title, 1 notes, 2
  // subject), ascending, as differences to the one before in 7-bit groups.
  std::vector<uint8_t> fPostings;
  std::vector<std::size_t> fPostingStart;  // where each word's texts start, and the end
  std::vector<uint32_t> fTextCount;        // how many texts each word occurs in
};
