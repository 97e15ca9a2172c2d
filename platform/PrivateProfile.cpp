#include "PrivateProfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "Text.h"
#include "Utf16.h"

namespace platform {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Owns one open file descriptor.
class FileHandle {
 public:
  explicit FileHandle(int fd = -1) : fd_(fd) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports the result, which for a written file matters.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Keeps errno across clean-up calls on a failure path.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }

 private:
  int saved_;
};

// The whole file's bytes. A missing file reads as empty; anything but a
// regular file, or any other failure, returns false with errno set.
bool readWholeFile(const std::string& file, std::string& bytes) {
  bytes.clear();
  // Non-blocking, so that a FIFO planted under the name cannot hold us.
  FileHandle fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return errno == ENOENT;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.append(buf, static_cast<size_t>(n));
  }
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// ---- Encodings ----

enum class Encoding { utf8, utf8Bom, utf16le, utf16be };

// A file's text in UTF-8 without its byte-order mark, and how it was stored.
struct ProfileText {
  Encoding encoding = Encoding::utf8;
  std::string text;
};

constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

std::u16string utf16Units(std::string_view bytes, bool bigEndian) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    const auto hi = static_cast<unsigned char>(bytes[2 * i + (bigEndian ? 0 : 1)]);
    const auto lo = static_cast<unsigned char>(bytes[2 * i + (bigEndian ? 1 : 0)]);
    units[i] = static_cast<char16_t>(hi << 8 | lo);
  }
  return units;
}

std::string utf16Bytes(std::u16string_view units, bool bigEndian) {
  std::string bytes(units.size() * 2, '\0');
  for (size_t i = 0; i < units.size(); ++i) {
    bytes[2 * i + (bigEndian ? 0 : 1)] = static_cast<char>(units[i] >> 8);
    bytes[2 * i + (bigEndian ? 1 : 0)] = static_cast<char>(units[i] & 0xFF);
  }
  return bytes;
}

// The file's bytes as text; false with errno EILSEQ when they cannot be
// decoded without loss.
bool decodeProfile(std::string_view bytes, ProfileText& out) {
  out = ProfileText();
  const bool le = bytes.starts_with(kUtf16LeBom), be = bytes.starts_with(kUtf16BeBom);
  if (le || be) {
    out.encoding = le ? Encoding::utf16le : Encoding::utf16be;
    bytes.remove_prefix(2);
    const std::u16string units = utf16Units(bytes, be);
    out.text = utf16ToUtf8(units);
    // Lone surrogates decode to U+FFFD, which does not convert back.
    if (bytes.size() % 2 == 0 && utf8ToUtf16(out.text) == units) return true;
  } else {
    if (bytes.starts_with(kUtf8Bom)) {
      out.encoding = Encoding::utf8Bom;
      bytes.remove_prefix(kUtf8Bom.size());
    }
    // NUL bytes mean UTF-16 without a mark, or no text at all.
    if (bytes.find('\0') == std::string_view::npos) {
      out.text = bytes;
      return true;
    }
  }
  errno = EILSEQ;
  return false;
}

// The text in the encoding it came in; false with errno EILSEQ when the text
// holds what UTF-16 cannot store (broken UTF-8).
bool encodeProfile(const ProfileText& profile, std::string& bytes) {
  switch (profile.encoding) {
    case Encoding::utf8:
      bytes = profile.text;
      return true;
    case Encoding::utf8Bom:
      bytes = std::string(kUtf8Bom) + profile.text;
      return true;
    case Encoding::utf16le:
    case Encoding::utf16be: {
      const std::u16string units = utf8ToUtf16(profile.text);
      if (utf16ToUtf8(units) != profile.text) {
        errno = EILSEQ;
        return false;
      }
      const bool be = profile.encoding == Encoding::utf16be;
      bytes = std::string(be ? kUtf16BeBom : kUtf16LeBom) + utf16Bytes(units, be);
      return true;
    }
  }
  return false;
}

// The file's text; false (errno set) when it cannot be read or decoded.
bool readProfile(const std::string& file, ProfileText& profile) {
  std::string bytes;
  return readWholeFile(file, bytes) && decodeProfile(bytes, profile);
}

// ---- Lines ----

// One line of the text: [begin, end) is its content without the line break,
// next where the following line starts.
struct Line {
  size_t begin = 0, end = 0, next = 0;
  enum class Kind { other, section, key } kind = Kind::other;
  std::string_view name;   // of the section or key, trimmed
  std::string_view value;  // of a key, trimmed
};

Line parseLine(std::string_view text, size_t begin) {
  Line line;
  line.begin = begin;
  const size_t nl = text.find('\n', begin);
  line.next = nl == std::string_view::npos ? text.size() : nl + 1;
  line.end = nl == std::string_view::npos ? text.size() : nl;
  if (line.end > begin && text[line.end - 1] == '\r') --line.end;
  const std::string_view t = trimView(text.substr(begin, line.end - begin));
  if (t.empty() || t[0] == ';' || t[0] == '#') return line;
  if (t[0] == '[') {
    const size_t close = t.find(']');
    if (close == std::string_view::npos) return line;
    line.kind = Line::Kind::section;
    line.name = trimView(t.substr(1, close - 1));
    return line;
  }
  const size_t eq = t.find('=');
  if (eq == std::string_view::npos || trimView(t.substr(0, eq)).empty()) return line;
  line.kind = Line::Kind::key;
  line.name = trimView(t.substr(0, eq));
  line.value = trimView(t.substr(eq + 1));
  return line;
}

// Where a key is in the text, or where it would go.
struct KeyPlace {
  std::optional<Line> key;         // the key's line when present
  std::optional<size_t> insertAt;  // after the last key (or the header) of
                                   // the section's first appearance
};

KeyPlace findKey(std::string_view text, std::string_view section, std::string_view key) {
  KeyPlace place;
  bool inSection = false, inFirst = false;
  for (size_t pos = 0; pos < text.size();) {
    const Line line = parseLine(text, pos);
    if (line.kind == Line::Kind::section) {
      inSection = sameText(line.name, section);
      inFirst = inSection && !place.insertAt;
      if (inFirst) place.insertAt = line.next;
    } else if (line.kind == Line::Kind::key && inSection) {
      if (sameText(line.name, key)) {
        place.key = line;
        return place;
      }
      if (inFirst) place.insertAt = line.next;
    }
    pos = line.next;
  }
  return place;
}

// The line break of the file's first line; CR LF for a UTF-16 file without
// one, as Windows tools write them, LF otherwise.
std::string_view lineBreak(const ProfileText& profile) {
  const size_t nl = profile.text.find('\n');
  if (nl == std::string::npos)
    return profile.encoding == Encoding::utf16le || profile.encoding == Encoding::utf16be ? "\r\n"
                                                                                          : "\n";
  return nl > 0 && profile.text[nl - 1] == '\r' ? "\r\n" : "\n";
}

// Sets the key's value, changing only the key's line or adding one line (and
// a section header when the section is missing).
void setValue(ProfileText& profile, std::string_view section, std::string_view key,
              std::string_view value) {
  std::string& text = profile.text;
  const std::string eol(lineBreak(profile));
  const KeyPlace place = findKey(text, section, key);
  if (place.key) {
    // Only the old value changes; the name and the blanks around it stay.
    const size_t from = static_cast<size_t>(place.key->value.data() - text.data());
    text.replace(from, place.key->value.size(), value);
    return;
  }
  std::string added = std::string(key) + "=" + std::string(value) + eol;
  size_t at = text.size();
  if (place.insertAt) {
    at = *place.insertAt;
  } else {
    // Appends, not "[" + std::string: GCC 12 at -O3 warns wrongly of
    // overlapping copies there (GCC bug 105329).
    std::string header = "[";
    header.append(section).append("]").append(eol);
    added.insert(0, header);
    if (!text.empty()) added = eol + added;  // a blank line before the new section
  }
  if (at > 0 && text[at - 1] != '\n') added = eol + added;  // the last line had no break
  text.insert(at, added);
}

std::optional<std::string> getValue(std::string_view text, std::string_view section,
                                    std::string_view key) {
  const KeyPlace place = findKey(text, section, key);
  if (!place.key) return std::nullopt;
  return std::string(place.key->value);
}

// A section or key name as the file holds it, or ProfileNameError.
std::string checkedName(std::string_view name, bool isKey) {
  std::string n = trim(name);
  bool ok = !n.empty() && n.find_first_of("[]=") == std::string::npos;
  for (char c : n) ok = ok && static_cast<unsigned char>(c) >= 32;
  if (isKey) ok = ok && n[0] != ';' && n[0] != '#';
  if (!ok)
    throw ProfileNameError(std::string("Invalid INI ") + (isKey ? "key" : "section") + " name \"" +
                           std::string(name) + "\"");
  return n;
}

// A value kept on its line: line breaks (and NULs) become blanks.
std::string oneLine(std::string_view value) {
  std::string v(value);
  for (char& c : v)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return v;
}

// The first kProfileValueMax characters of a UTF-8 value.
std::string cutValue(std::string v) {
  size_t chars = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    if ((static_cast<unsigned char>(v[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (chars++ == kProfileValueMax) {
      v.resize(i);
      break;
    }
  }
  return v;
}

// The file a write goes to: the name itself, or where its symbolic links
// lead. A link is followed only when the writer or root owns it, so nobody
// else can point a write elsewhere. False with errno set otherwise.
bool writeTarget(const std::string& file, std::string& target) {
  target = file;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) return errno == ENOENT;  // created by the write
    if (!S_ISLNK(st.st_mode)) return true;
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
      errno = EACCES;
      return false;
    }
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(target.c_str(), buf, sizeof buf);
    if (n < 0) return false;
    if (static_cast<size_t>(n) == sizeof buf) {
      errno = ENAMETOOLONG;
      return false;
    }
    const std::string_view to(buf, static_cast<size_t>(n));
    const size_t slash = target.rfind('/');
    if (to.starts_with('/') || slash == std::string::npos)
      target = to;
    else
      target = target.substr(0, slash + 1) + std::string(to);
  }
  errno = ELOOP;
  return false;
}

// Holds an exclusive lock on "<file>.lock" while it lives. The lock needs no
// write access, so writers under other accounts can share a root-made file.
class FileLock {
 public:
  explicit FileLock(const std::string& file)
      : fd_(::open((file + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644)) {
    if (!fd_.valid()) return;
    while (::flock(fd_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) {
        ErrnoKeeper keep;
        fd_.close();
        return;
      }
    }
  }
  bool locked() const { return fd_.valid(); }  // the lock goes with the descriptor

 private:
  FileHandle fd_;
};

// Replaces the file with the bytes: written to "<file>.tmp" with the file's
// permission bits and owner, flushed, then renamed over the file.
bool replaceFile(const std::string& file, std::string_view bytes) {
  const std::string tmp = file + ".tmp";
  struct stat old {};
  const bool existed = ::lstat(file.c_str(), &old) == 0;
  ::unlink(tmp.c_str());  // a leftover of a crashed writer; we hold the lock
  // A new file gets at most 0644 whatever the umask: settings are the owner's.
  FileHandle fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd.valid()) return false;
  if (existed) {
    if (::fchmod(fd.get(), old.st_mode & 07777) != 0) {
      ErrnoKeeper keep;
      ::unlink(tmp.c_str());
      return false;
    }
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
      (void)!::fchown(fd.get(), old.st_uid, old.st_gid);  // only an owner change may fail
  }
  const bool written = writeAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
  if (!fd.close() || !written || ::rename(tmp.c_str(), file.c_str()) != 0) {
    ErrnoKeeper keep;
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// The read-modify-write of one value under the file's lock. A file that
// cannot be read or decoded is left as it is.
bool writeValue(const std::string& file, std::string_view section, std::string_view key,
                std::string_view value, bool onlyIfMissing) {
  const std::string s = checkedName(section, false);
  const std::string k = checkedName(key, true);
  std::string target;
  if (!writeTarget(file, target)) return false;
  FileLock lock(target);
  if (!lock.locked()) return false;
  ProfileText profile;
  if (!readProfile(target, profile)) return false;
  if (onlyIfMissing && getValue(profile.text, s, k)) return true;
  const std::string before = profile.text;
  setValue(profile, s, k, oneLine(value));
  if (profile.text == before) return true;  // the value is already there
  std::string bytes;
  return encodeProfile(profile, bytes) && replaceFile(target, bytes);
}

// The key's value as a read sees it.
std::optional<std::string> readValue(const std::string& file, std::string_view section,
                                     std::string_view key) {
  const std::string s = checkedName(section, false), k = checkedName(key, true);
  ProfileText profile;
  if (!readProfile(file, profile)) return std::nullopt;
  return getValue(profile.text, s, k);
}

}  // namespace

bool profileKeyExists(const std::string& file, std::string_view section, std::string_view key) {
  return readValue(file, section, key).has_value();
}

std::optional<std::string> readProfileString(const std::string& file, std::string_view section,
                                             std::string_view key) {
  auto v = readValue(file, section, key);
  if (v) *v = cutValue(std::move(*v));
  return v;
}

bool writeProfileString(const std::string& file, std::string_view section, std::string_view key,
                        std::string_view value) {
  return writeValue(file, section, key, value, /*onlyIfMissing=*/false);
}

bool writeProfileStringIfMissing(const std::string& file, std::string_view section,
                                 std::string_view key, std::string_view value) {
  return writeValue(file, section, key, value, /*onlyIfMissing=*/true);
}

}  // namespace platform
