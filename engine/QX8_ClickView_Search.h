// Search matching: which records of a catalogue every word of a search
// matches, in match mode 0..4 (whole word, word begins with, contains, field
// begins with, whole field) over the fields the search names (Title,
// Description as "notes", Subject). Words and compared texts are trimmed and
// upper-cased (ASCII letters); a blank is the only word delimiter.
//
// A search asks now and then whether its client still waits, and gives up
// when not, so that no search outlives its request or holds up a stop.
//
// Thread-safety: the functions keep no state; any number of searches may run
// at once on one catalogue, which they only read.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "QX8_ClickView_Catalogue.h"
#include "QX8_ClickView_Index.h"

// The most words a search may have; a query with more is refused as
// malformed. A person's query has a handful, a pasted title a few dozen;
// each word beyond one can cost a scan of every compared text.
constexpr std::size_t kMaxSearchWords = 64;

// A search given up because nobody waits for its answer any more.
class ESearchAbandoned : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One request's parameters and the values every hit repeats.
struct TSearch {
  std::string F, Q, B;
  int32_t M = 1;
  bool InTitle = false, InNotes = false, InSubject = false;
  std::vector<std::string> Words;  // trimmed and upper-cased, as compared
  int32_t IDbase = 0;
  std::string DispName;  // trimmed
  std::string LibVirtualID;
  int32_t LibID = 0;
  // Asked between and during the words' comparisons; true gives the search
  // up. Empty: never.
  std::function<bool()> Abandoned;
};

// Drops the words that repeat an earlier one; as all words must match, the
// records matched stay the same.
void DropRepeatedWords(std::vector<std::string>& aWords);

// The modes of a comparison on a word and a text already trimmed and folded;
// any mode but 0..4 never matches.
bool MatchPrepared(std::string_view w, std::string_view t, int mode);

// The records every word of the search matches, by their place in the
// catalogue, in catalogue order. With an index of the catalogue, a word the
// index narrows is compared on the records it names only; without one, or
// where it cannot narrow, all records are compared. Either way gives the
// same records. Throws ESearchAbandoned when aSearch.Abandoned says so.
std::vector<uint32_t> MatchRows(const TSearch& aSearch, const TCatalogue& aCatalogue,
                                const TCatalogueIndex* aIndex);
