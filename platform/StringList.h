// The runtime library's string list and its one-line text forms. Field lists,
// stop words and the keyed lists are all read from and written to "comma
// text": items separated by commas, an item that needs it enclosed in double
// quotes with inner double quotes doubled.
//
// Splitting (splitDelimited) follows the runtime library's rules exactly:
// blanks and control characters (codes 0 to 32) before an item are skipped;
// a quoted item runs to its closing quote and whatever follows that quote up
// to the next separator forms the next item; any other item runs to the next
// delimiter or, unless strict, the next character of code 32 or less; after an
// item, blanks are skipped; a delimiter at the very end yields a final empty
// item. Strict splitting separates at the delimiter only and skips nothing.
//
// Thread-safety: the free functions are pure; a StringList is a value and
// may be used from one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Encloses the text in double quotes, doubling every inner double quote.
std::string quoteText(std::string_view s);
// When the text starts with a double quote, returns the quoted part with
// doubled quotes made single (an unterminated quote runs to the end);
// otherwise returns the text unchanged.
std::string dequoteText(std::string_view s);

// Splits by the rules above.
std::vector<std::string> splitDelimited(std::string_view text, char delimiter, bool strict);
inline std::vector<std::string> splitCommaText(std::string_view text) {
  return splitDelimited(text, ',', false);
}

// Joins items with the delimiter; an item that is empty or holds a blank, a
// control character, a double quote, a comma or the delimiter is quoted, so
// that both splitDelimited(.., d, false) and splitCommaText give the items back.
std::string joinDelimited(const std::vector<std::string>& items, char delimiter);
inline std::string joinCommaText(const std::vector<std::string>& items) {
  return joinDelimited(items, ',');
}

// An ordered list of strings that allows duplicates and looks items up
// without regard to ASCII letter case.
class StringList {
 public:
  StringList() = default;
  explicit StringList(std::vector<std::string> items) : items_(std::move(items)) {}

  std::size_t count() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const std::string& operator[](std::size_t i) const { return items_[i]; }
  const std::vector<std::string>& items() const { return items_; }

  void add(std::string item) { items_.push_back(std::move(item)); }
  void clear() { items_.clear(); }
  // Position of the first item equal to s ignoring case, or -1.
  int indexOf(std::string_view s) const;
  bool contains(std::string_view s) const { return indexOf(s) >= 0; }

  std::string commaText() const { return joinCommaText(items_); }
  void setCommaText(std::string_view text) { items_ = splitCommaText(text); }

  bool operator==(const StringList&) const = default;

 private:
  std::vector<std::string> items_;
};

}  // namespace platform
