/*
 * Builds a search index over a catalogue's compared texts and answers which records may match a
 * query word. The constructor splits each text at blanks, numbers the distinct words in a hash
 * table, sorts them into one blank-separated string, and stores, per sorted word, the ascending
 * text numbers it occurs in as differences packed in 7-bit groups. Queries only read: Prefixed and
 * Exact binary-search the sorted words, Holding scans their joined string, and Candidates picks
 * the word range found in fewest texts and decodes its texts into record numbers.
 */
#include "QX8_ClickView_Index.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "TextFind.h"

namespace {

// Marks a table slot that holds no word yet.
constexpr uint32_t kNoWord = UINT32_MAX;

// Mixes the word eight bytes at a time; the length in the seed keeps apart words whose tails
// differ only by zero bytes.
uint32_t HashOf(std::string_view word) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ word.size();
  std::size_t i = 0;
  for (; i + 8 <= word.size(); i += 8) {
    uint64_t chunk;
    std::memcpy(&chunk, word.data() + i, 8);
    h = (h ^ chunk) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  uint64_t tail = 0;
  // Copies the remaining 0 to 7 bytes; the rest of tail stays zero.
  std::memcpy(&tail, word.data() + i, word.size() - i);
  h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
  return static_cast<uint32_t>(h ^ (h >> 29));
}

// The distinct words of the texts while the index is built, numbered in the
// order they are first seen; each is a view into the catalogue's texts.
class TWordTable {
 public:
  // The word's number, given it when it is new.
  uint32_t Number(std::string_view word) {
    const uint32_t hash = HashOf(word);
    // Linear probing from hash & fMask; the mask works because the slot count starts at 4096 and
    // only ever doubles.
    for (std::size_t i = hash & fMask;; i = (i + 1) & fMask) {
      TSlot& slot = fSlots[i];
      if (slot.Word == kNoWord) {
        slot = {hash, static_cast<uint32_t>(fWords.size())};
        fWords.push_back(word);
        // Growing once more than half the slots are used keeps an empty slot, so the probe loop
        // always ends; the 2049th word in 4096 slots makes 8192.
        if (fWords.size() * 2 > fSlots.size()) Grow();
        return static_cast<uint32_t>(fWords.size() - 1);
      }
      // The stored hash is compared first, so most non-matching slots are rejected without
      // comparing text.
      if (slot.Hash == hash && fWords[slot.Word] == word) return slot.Word;
    }
  }
  const std::vector<std::string_view>& Words() const { return fWords; }

 private:
  struct TSlot {
    uint32_t Hash = 0;
    uint32_t Word = kNoWord;
  };
  // Slots are placed again by their stored hash, with no rehashing, and word numbers do not
  // change.
  void Grow() {
    std::vector<TSlot> slots(fSlots.size() * 2);
    fMask = slots.size() - 1;
    for (const TSlot& slot : fSlots) {
      if (slot.Word == kNoWord) continue;
      std::size_t i = slot.Hash & fMask;
      while (slots[i].Word != kNoWord) i = (i + 1) & fMask;
      slots[i] = slot;
    }
    fSlots = std::move(slots);
  }

  std::vector<TSlot> fSlots = std::vector<TSlot>(1 << 12);
  std::size_t fMask = (1 << 12) - 1;
  std::vector<std::string_view> fWords;
};

// Low 7-bit groups first, the high bit set on every byte but the last; 300 becomes 0xAC, 0x02.
void AppendNumber(std::vector<uint8_t>& out, uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

// Reverses AppendNumber and leaves p just past the number's last byte.
uint32_t ReadNumber(const uint8_t*& p) {
  uint32_t v = 0;
  for (int shift = 0;; shift += 7) {
    const uint8_t b = *p++;
    v |= static_cast<uint32_t>(b & 0x7F) << shift;
    if (b < 0x80) return v;
  }
}

}  // namespace

TCatalogueIndex::TCatalogueIndex(const TCatalogue& aCatalogue, const std::atomic<bool>* aStop) {
  const std::string_view all = aCatalogue.MatchText;
  const std::vector<uint32_t>& ends = aCatalogue.TextEnds;
  // Every occurrence of a word by its number, text after text.
  TWordTable table;
  std::vector<uint32_t> occurrences;
  std::vector<uint32_t> occurrenceEnds(ends.size());
  std::vector<uint32_t> counts;
  std::size_t i = 0;
  for (std::size_t t = 0; t < ends.size(); ++t) {
    // Checked every 4096 texts with a relaxed load, so a stop is seen soon without slowing each
    // text.
    if (t % 4096 == 0 && aStop != nullptr && aStop->load(std::memory_order_relaxed))
      throw EIndexStopped();
    // Texts lie end to end in MatchText, so text t runs from the previous end, where i already
    // stands, to ends[t].
    const std::size_t end = ends[t];
    while (i < end) {
      while (i < end && all[i] == ' ') ++i;
      std::size_t j = i;
      while (j < end && all[j] != ' ') ++j;
      if (j > i) {
        const uint32_t w = table.Number(all.substr(i, j - i));
        // Numbers are given in first-seen order, so w equals counts.size() exactly when the word
        // is new.
        if (w == counts.size()) counts.push_back(0);
        ++counts[w];
        occurrences.push_back(w);
      }
      i = j;
    }
    occurrenceEnds[t] = static_cast<uint32_t>(occurrences.size());
  }

  // The words in sorted order; rank[w] is word w's place among them.
  const std::vector<std::string_view>& words = table.Words();
  std::vector<uint32_t> order(words.size());
  std::iota(order.begin(), order.end(), uint32_t{0});
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return words[a] < words[b]; });
  std::vector<uint32_t> rank(words.size());
  std::size_t wordBytes = 0;
  for (uint32_t r = 0; r < order.size(); ++r) {
    rank[order[r]] = r;
    // One byte more per word for its trailing blank.
    wordBytes += words[order[r]].size() + 1;
  }
  fWords.reserve(wordBytes);
  fWordStart.reserve(order.size() + 1);
  for (uint32_t w : order) {
    fWordStart.push_back(static_cast<uint32_t>(fWords.size()));
    fWords.append(words[w]).push_back(' ');
  }
  fWordStart.push_back(static_cast<uint32_t>(fWords.size()));

  // Each word's texts, once each, in text order.
  std::vector<std::size_t> first(order.size() + 1, 0);
  // Prefix sums of occurrence counts give each word room for all its occurrences, an upper bound
  // since repeats in one text are dropped; counts 3 and 1 give first 0, 3, 4.
  for (uint32_t r = 0; r < order.size(); ++r) first[r + 1] = first[r] + counts[order[r]];
  std::vector<std::size_t> next(first.begin(), first.end() - 1);
  std::vector<uint32_t> texts(occurrences.size());
  std::size_t o = 0;
  for (std::size_t t = 0; t < ends.size(); ++t) {
    for (; o < occurrenceEnds[t]; ++o) {
      const uint32_t r = rank[occurrences[o]];
      // Texts are visited in order, so a repeat within the same text is always the slot written
      // last.
      if (next[r] > first[r] && texts[next[r] - 1] == t) continue;  // again in the same text
      texts[next[r]++] = static_cast<uint32_t>(t);
    }
  }
  // The occurrence lists are no longer needed and their memory is released before the postings
  // grow.
  occurrences = {};
  occurrenceEnds = {};

  fPostings.reserve(texts.size() * 2);
  fPostingStart.reserve(order.size() + 1);
  fTextCount.reserve(order.size());
  for (uint32_t r = 0; r < order.size(); ++r) {
    fPostingStart.push_back(fPostings.size());
    fTextCount.push_back(static_cast<uint32_t>(next[r] - first[r]));
    uint32_t previous = 0;
    for (std::size_t k = first[r]; k < next[r]; ++k) {
      // The first difference is the text number itself; texts 5, 9, 200 are stored as 5, 4, 191.
      AppendNumber(fPostings, texts[k] - previous);
      previous = texts[k];
    }
  }
  fPostingStart.push_back(fPostings.size());
  fPostings.shrink_to_fit();
}

// Counts capacities, not sizes, so reserved but unused room is included.
std::size_t TCatalogueIndex::MemoryBytes() const {
  return fWords.capacity() + fWordStart.capacity() * sizeof(uint32_t) + fPostings.capacity() +
         fPostingStart.capacity() * sizeof(std::size_t) + fTextCount.capacity() * sizeof(uint32_t);
}

std::string_view TCatalogueIndex::Word(uint32_t w) const {
  // The minus one drops the word's trailing blank.
  return std::string_view(fWords).substr(fWordStart[w], fWordStart[w + 1] - fWordStart[w] - 1);
}

TCatalogueIndex::TWordRange TCatalogueIndex::Prefixed(std::string_view aPart) const {
  // The words that sort before aPart, then those that begin with it.
  auto firstNot = [&](uint32_t lo, uint32_t hi, auto holds) {
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (holds(Word(mid)))
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  };
  const auto count = static_cast<uint32_t>(WordCount());
  const uint32_t first = firstNot(0, count, [&](std::string_view w) { return w < aPart; });
  // Words beginning with aPart sort together right after those that sort before it.
  const uint32_t last =
      firstNot(first, count, [&](std::string_view w) { return w.starts_with(aPart); });
  return {first, last};
}

TCatalogueIndex::TWordRange TCatalogueIndex::Exact(std::string_view aPart) const {
  const TWordRange prefixed = Prefixed(aPart);
  // The word itself sorts first among those it begins.
  if (prefixed.First < prefixed.Last && Word(prefixed.First) == aPart)
    return {prefixed.First, prefixed.First + 1};
  // An empty range at the place the word would sort.
  return {prefixed.First, prefixed.First};
}

std::vector<uint32_t> TCatalogueIndex::Holding(std::string_view aPart) const {
  std::vector<uint32_t> found;
  auto from = fWordStart.begin();
  for (std::size_t p = platform::findText(fWords, aPart, 0); p != std::string_view::npos;) {
    // p only grows, so the search for the word holding p can start where the last one ended.
    from = std::upper_bound(from, fWordStart.end(), static_cast<uint32_t>(p));
    const auto w = static_cast<uint32_t>(from - fWordStart.begin() - 1);
    found.push_back(w);
    // Searching again from the next word's start reports each word once, however often it holds
    // aPart.
    p = platform::findText(fWords, aPart, fWordStart[w + 1]);
  }
  return found;
}

std::size_t TCatalogueIndex::TextsOf(TWordRange aRange) const {
  std::size_t texts = 0;
  // A text holding several of the words is counted once per word, so the sum is at most an upper
  // bound.
  for (uint32_t w = aRange.First; w < aRange.Last; ++w) texts += fTextCount[w];
  return texts;
}

std::size_t TCatalogueIndex::TextsOf(const std::vector<uint32_t>& aWords) const {
  std::size_t texts = 0;
  for (uint32_t w : aWords) texts += fTextCount[w];
  return texts;
}

void TCatalogueIndex::AppendRecords(uint32_t w, const bool aSearched[3],
                                    std::vector<uint32_t>& aRecords) const {
  const uint8_t* p = fPostings.data() + fPostingStart[w];
  uint32_t text = 0;
  for (uint32_t k = 0; k < fTextCount[w]; ++k) {
    text += ReadNumber(p);
    // A text number is record * 3 + field; text 7 is record 2, field 1.
    const uint32_t record = text / 3;
    // A word's texts ascend, so the back() check drops a record already added through another of
    // its fields for this word.
    if (aSearched[text % 3] && (aRecords.empty() || aRecords.back() != record))
      aRecords.push_back(record);
  }
}

std::optional<std::vector<uint32_t>> TCatalogueIndex::Candidates(std::string_view aWord, int aMode,
                                                                 const bool aSearched[3],
                                                                 std::size_t aLimit) const {
  if (aMode < 0 || aMode > 3 || aWord.empty()) return std::nullopt;
  std::vector<uint32_t> words;  // the words whose texts are candidates
  const std::size_t blank = aWord.find(' ');
  // In mode 2 a single word may lie anywhere inside a word of the text, so every word holding it
  // counts.
  if (blank == std::string_view::npos && aMode == 2) {
    words = Holding(aWord);
  } else {
    // A word without blanks, or a phrase: of the parts that must stand as
    // whole words of the text (or begin one), the one in fewest texts.
    std::vector<TWordRange> choices;
    if (blank == std::string_view::npos) {
      choices.push_back(aMode == 0 ? Exact(aWord) : Prefixed(aWord));
    } else {
      const std::size_t lastBlank = aWord.rfind(' ');
      // In mode 2 the phrase's first part need not be a whole word of the text, so it cannot
      // narrow.
      if (aMode != 2) choices.push_back(Exact(aWord.substr(0, blank)));
      const std::string_view last = aWord.substr(lastBlank + 1);
      // The last part must only begin a text word unless mode 0.
      choices.push_back(aMode == 0 ? Exact(last) : Prefixed(last));
      for (std::size_t from = blank + 1; from < lastBlank;) {
        const std::size_t to = aWord.find(' ', from);
        // Empty parts from repeated blanks are skipped.
        if (to > from) choices.push_back(Exact(aWord.substr(from, to - from)));
        from = to + 1;
      }
    }
    const TWordRange best =
        *std::min_element(choices.begin(), choices.end(),
                          [&](TWordRange a, TWordRange b) { return TextsOf(a) < TextsOf(b); });
    // Gives up before listing the words when even the best part has too many texts.
    if (TextsOf(best) > aLimit) return std::nullopt;
    for (uint32_t w = best.First; w < best.Last; ++w) words.push_back(w);
  }
  // Needed for the Holding path, whose word list has not been checked against aLimit yet.
  if (TextsOf(words) > aLimit) return std::nullopt;
  std::vector<uint32_t> records;
  for (uint32_t w : words) AppendRecords(w, aSearched, records);
  // Records of several words interleave, so they are sorted and duplicates removed; one word's
  // records already ascend.
  if (words.size() > 1) {
    std::sort(records.begin(), records.end());
    records.erase(std::unique(records.begin(), records.end()), records.end());
  }
  return records;
}
