// Search matching: which records of a catalogue every word of a search
// matches, in match mode 0..4 (whole word, word begins with, contains, field
// begins with, whole field) over the fields the search names (Title,
// Description as "notes", Subject). Words and compared texts are trimmed and
// upper-cased (ASCII letters); a blank is the only word delimiter.
//
// Thread-safety: the functions keep no state; any number of searches may run
// at once on one catalogue, which they only read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "QX8_ClickView_Catalogue.h"
#include "QX8_ClickView_Index.h"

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
};

// The modes of a comparison on a word and a text already trimmed and folded;
// any mode but 0..4 never matches.
bool MatchPrepared(std::string_view w, std::string_view t, int mode);

// The records every word of the search matches, by their place in the
// catalogue, in catalogue order. With an index of the catalogue, a word the
// index narrows is compared on the records it names only; without one, or
// where it cannot narrow, all records are compared. Either way gives the
// same records.
std::vector<uint32_t> MatchRows(const TSearch& aSearch, const TCatalogue& aCatalogue,
                                const TCatalogueIndex* aIndex);
