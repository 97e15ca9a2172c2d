#include "QX8_ClickView_Search.h"

#include <algorithm>
#include <iterator>
#include <numeric>
#include <optional>
#include <utility>

#include "CaseFold.h"
#include "TextFind.h"

namespace {

// Whether the occurrence of a word of length n at text[at] matches in mode
// 0 (whole word), 1 (word begins with) or 2 (contains), as MatchPrepared
// decides for the first occurrence that does.
bool MatchesAt(std::string_view text, std::size_t at, std::size_t n, int mode) {
  const bool blankBefore = at == 0 || text[at - 1] == ' ';
  const bool blankAfter = at + n == text.size() || text[at + n] == ' ';
  return mode == 2 || (blankBefore && (mode == 1 || blankAfter));
}

// Records still in play after a word, as a share of all (one in this many),
// below which the next word is tried record by record instead of by a scan.
constexpr std::size_t kFewRecords = 16;

// The texts a word may be found in, at most, for the index's records to be
// compared one by one rather than all texts scanned: a share of all texts
// (one in kFewRecords), and never fewer than this.
constexpr std::size_t kFewTexts = 1024;

// Records or occurrences compared between two questions whether the search
// is still wanted: a few milliseconds of work.
constexpr std::size_t kCheckEvery = 16384;

// Throws ESearchAbandoned when the search is no longer wanted.
void CheckWanted(const TSearch& aSearch) {
  if (aSearch.Abandoned && aSearch.Abandoned()) throw ESearchAbandoned("search abandoned");
}

// Whether a word is found by a scan of all compared texts at once (modes
// 0..2 and a word that is not empty) rather than record by record.
bool ScansWhole(int32_t aMode, std::string_view aWord) {
  return !aWord.empty() && aMode >= 0 && aMode <= 2;
}

// Finds the word's occurrences in the compared texts of all records with one
// forward pass over MatchText and appends the records it matches, in
// catalogue order, to aHits. Each occurrence is checked against the
// boundaries of the text it starts in (one that runs on into the next text is
// none); a record that matches is left at once for the next.
void ScanWord(const TSearch& aSearch, const TCatalogue& aCatalogue, std::string_view aWord,
              std::vector<uint32_t>& aHits) {
  const std::string_view all = aCatalogue.MatchText;
  const std::vector<uint32_t>& ends = aCatalogue.TextEnds;
  const bool searched[3] = {aSearch.InTitle, aSearch.InNotes, aSearch.InSubject};
  auto from = ends.begin();
  std::size_t p = platform::findText(all, aWord, 0);
  for (std::size_t n = 1; p != std::string_view::npos; ++n) {
    if (n % kCheckEvery == 0) CheckWanted(aSearch);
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

bool MatchFields(const TSearch& aSearch, const TMatchRow& aRecord, std::string_view aWord) {
  bool result = false;
  if (aSearch.InTitle) result = MatchPrepared(aWord, aRecord.Title, aSearch.M);
  if (!result && aSearch.InNotes) result = MatchPrepared(aWord, aRecord.Description, aSearch.M);
  if (!result && aSearch.InSubject) result = MatchPrepared(aWord, aRecord.Subject, aSearch.M);
  return result;
}

// Keeps the records of aRows that match the word, checking now and then that
// the search is still wanted.
void KeepMatching(const TSearch& aSearch, const TCatalogue& aCatalogue, std::string_view aWord,
                  std::vector<uint32_t>& aRows) {
  std::size_t kept = 0;
  for (std::size_t n = 0; n < aRows.size(); ++n) {
    if (n % kCheckEvery == kCheckEvery - 1) CheckWanted(aSearch);
    if (MatchFields(aSearch, aCatalogue.Row(aRows[n]), aWord)) aRows[kept++] = aRows[n];
  }
  aRows.resize(kept);
}

}  // namespace

void DropRepeatedWords(std::vector<std::string>& aWords) {
  std::vector<std::string> distinct;
  for (std::string& word : aWords)
    if (std::find(distinct.begin(), distinct.end(), word) == distinct.end())
      distinct.push_back(std::move(word));
  aWords = std::move(distinct);
}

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

std::vector<uint32_t> MatchRows(const TSearch& aSearch, const TCatalogue& aCatalogue,
                                const TCatalogueIndex* aIndex) {
  const std::size_t rows = aCatalogue.Records.size();
  const bool searched[3] = {aSearch.InTitle, aSearch.InNotes, aSearch.InSubject};
  std::vector<uint32_t> matched;
  bool all = true;  // every record matches until the first word
  for (const std::string& word : aSearch.Words) {
    CheckWanted(aSearch);
    const std::size_t left = all ? rows : matched.size();
    // A word after a selective one is only tried on the few records still in
    // play; otherwise the index names the records worth comparing, and a scan
    // of all texts pays where it cannot.
    const bool few = !all && left <= rows / kFewRecords;
    std::optional<std::vector<uint32_t>> candidates;
    if (aIndex != nullptr && !few)
      candidates = aIndex->Candidates(word, aSearch.M, searched,
                                      std::max(rows * 3 / kFewRecords, kFewTexts));
    if (candidates || (ScansWhole(aSearch.M, word) && !few)) {
      std::vector<uint32_t> hits;
      if (candidates) {
        hits = std::move(*candidates);
        KeepMatching(aSearch, aCatalogue, word, hits);
      } else {
        ScanWord(aSearch, aCatalogue, word, hits);
      }
      if (!all) {
        std::vector<uint32_t> both;
        std::set_intersection(matched.begin(), matched.end(), hits.begin(), hits.end(),
                              std::back_inserter(both));
        hits = std::move(both);
      }
      matched = std::move(hits);
    } else {
      if (all) {
        matched.resize(rows);
        std::iota(matched.begin(), matched.end(), uint32_t{0});
      }
      KeepMatching(aSearch, aCatalogue, word, matched);
    }
    all = false;
  }
  if (all) {
    matched.resize(rows);
    std::iota(matched.begin(), matched.end(), uint32_t{0});
  }
  return matched;
}
