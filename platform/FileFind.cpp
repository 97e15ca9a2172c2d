/*
 * Matches directory entries against wildcard patterns and converts file times. findFiles first
 * tries a wildcard-free pattern as an exact path with stat; otherwise it reads the folder with
 * readdir, filters names through matchesWildcard and stats each match relative to the open folder.
 * Times pass through fromUnixTime and toUnixTime, so they are local.
 */
#include "FileFind.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

#include "UniqueFd.h"

namespace platform {

namespace {

char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Length of the UTF-8 character at name[i] (a stray byte counts as one).
std::size_t charLength(std::string_view name, std::size_t i) {
  std::size_t n = 1;
  while (i + n < name.size() && isContinuation(name[i + n])) ++n;
  return n;
}

bool isDotEntry(std::string_view name) { return name == "." || name == ".."; }

FoundFile foundOf(std::string name, const struct stat& st) {
  FoundFile f;
  f.name = std::move(name);
  f.directory = S_ISDIR(st.st_mode);
  f.size = f.directory ? 0 : static_cast<int64_t>(st.st_size);
  f.modified = fromUnixTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return f;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

bool hasWildcards(std::string_view text) { return text.find_first_of("*?") != text.npos; }

// Greedy match that remembers only the last "*": on a mismatch that "*" takes one more character
// and matching resumes after it. "a.txt" against "*.TXT": "*" first takes nothing, "." fails
// against "a", the "*" takes "a", and the rest matches with ASCII folding.
bool matchesWildcard(std::string_view name, std::string_view pattern) {
  if (pattern == "*.*") pattern = "*";
  std::size_t n = 0, p = 0;
  std::size_t starP = pattern.npos, starN = 0;  // where the last "*" may take one more
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = ++p;
      starN = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      n += charLength(name, n);
      ++p;
    } else if (p < pattern.size() && foldAscii(pattern[p]) == foldAscii(name[n])) {
      ++n;
      ++p;
    } else if (starP != pattern.npos) {
      starN += charLength(name, starN);
      n = starN;
      p = starP;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // An empty name matches only an empty or all-star pattern; a "?" left over with no character
  // fails.
  return p == pattern.size();
}

std::vector<FoundFile> findFiles(const std::string& pattern, std::size_t max) {
  std::vector<FoundFile> found;
  const std::size_t slash = pattern.rfind('/');
  const std::string last = slash == pattern.npos ? pattern : pattern.substr(slash + 1);
  // A pattern ending in "/" has an empty last part and finds nothing; max 0 also gives none.
  if (max == 0 || last.empty() || isDotEntry(last)) return found;

  struct stat st {};
  const bool wildcards = hasWildcards(last);
  if (!wildcards && ::stat(pattern.c_str(), &st) == 0) {
    // The exact hit reports the name as written, which stat proved to exist.
    found.push_back(foundOf(last, st));
    return found;
  }
  // A name without wildcards that is not there as written may be there in
  // another letter case: the folder is searched for it as for a pattern.
  if (!wildcards) max = 1;

  const std::string folder =
      slash == pattern.npos ? "." : (slash == 0 ? "/" : pattern.substr(0, slash));
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return found;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (isDotEntry(name) || !matchesWildcard(name, last)) continue;
    // Flags 0 follow links; the lookup is relative to the open folder, so the folder path is not
    // resolved again.
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, 0) != 0) continue;
    found.push_back(foundOf(std::string(name), st));
    if (found.size() == max) break;
  }
  return found;
}

std::optional<FoundFile> findFirstFile(const std::string& pattern) {
  std::vector<FoundFile> found = findFiles(pattern, 1);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

TDateTime toDosResolution(TDateTime dt) {
  DateTimeParts p = decodeDateTime(dt);
  // Rounds down to even seconds: 37.5 s becomes 36 s.
  p.second -= p.second % 2;
  p.millisecond = 0;
  return encodeDateTime(p);
}

bool inDosRange(TDateTime dt) {
  // Computed once; the upper bound is exclusive, so any time on the last day of 2107 is inside.
  static const TDateTime first = daysFromCivil(1980, 1, 1);
  static const TDateTime beyond = daysFromCivil(2108, 1, 1);
  return dt >= first && dt < beyond;
}

bool setFileModified(const std::string& path, TDateTime local) {
  struct stat st {};
  // stat follows links, so a link to a regular file is accepted.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  // Opening for writing checks actual write access; without O_TRUNC the contents stay as they are.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return false;
  // The first entry leaves the access time; the new time has zero nanoseconds, so milliseconds are
  // dropped.
  const timespec times[2] = {{0, UTIME_OMIT}, {toUnixTime(local), 0}};
  return ::futimens(fd.get(), times) == 0;
}

}  // namespace platform
