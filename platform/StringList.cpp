/*
 * Turns lists of strings into one-line delimited text and back. splitDelimited reads plain or
 * quoted items, and joinDelimited writes them, quoting only the items that would otherwise split
 * differently. quoteText and dequoteText use the same doubled-quote rule, and StringList::indexOf
 * compares items without regard to case.
 */
#include "StringList.h"

#include "Text.h"

namespace platform {

namespace {

// Blank here means any byte of code 32 or less, so space, tab, newline and every other control
// character count. The cast keeps bytes above 127 from reading as negative.
bool isBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// Reads a quoted item starting at text[pos] (a double quote) and moves pos
// past its closing quote, or to the end when the quote is not closed.
std::string extractQuoted(std::string_view text, std::size_t& pos) {
  std::string out;
  ++pos;
  while (pos < text.size()) {
    const char c = text[pos++];
    if (c != '"') {
      out += c;
    } else if (pos < text.size() && text[pos] == '"') {
      out += '"';
      ++pos;
    } else {
      break;
    }
  }
  return out;
}

bool needsQuotes(std::string_view item, char delimiter) {
  // An empty item is quoted as "", since a list of one empty item would otherwise join to empty
  // text, which splits to no items at all.
  if (item.empty()) return true;
  for (char c : item)
    if (isBlank(c) || c == '"' || c == ',' || c == delimiter) return true;
  return false;
}

}  // namespace

std::string quoteText(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string dequoteText(std::string_view s) {
  if (s.empty() || s.front() != '"') return std::string(s);
  std::size_t pos = 0;
  return extractQuoted(s, pos);
}

std::vector<std::string> splitDelimited(std::string_view text, char delimiter, bool strict) {
  std::vector<std::string> items;
  std::size_t pos = 0;
  const auto skipBlanks = [&] {
    if (!strict)
      while (pos < text.size() && isBlank(text[pos])) ++pos;
  };
  skipBlanks();
  while (pos < text.size()) {
    if (text[pos] == '"') {
      items.push_back(extractQuoted(text, pos));
    } else {
      const std::size_t start = pos;
      while (pos < text.size() && text[pos] != delimiter && (strict || !isBlank(text[pos]))) ++pos;
      items.emplace_back(text.substr(start, pos - start));
    }
    skipBlanks();
    if (pos < text.size() && text[pos] == delimiter) {
      // A delimiter that ends the text adds the empty last item, e.g. "a," gives a and an empty
      // item; without this the loop would stop with only a.
      if (pos + 1 == text.size()) items.emplace_back();
      ++pos;
      skipBlanks();
    }
  }
  return items;
}

std::string joinDelimited(const std::vector<std::string>& items, char delimiter) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += delimiter;
    out += needsQuotes(items[i], delimiter) ? quoteText(items[i]) : items[i];
  }
  return out;
}

int StringList::indexOf(std::string_view s) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (sameText(items_[i], s)) return static_cast<int>(i);
  return -1;
}

}  // namespace platform
