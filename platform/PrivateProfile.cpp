#include "PrivateProfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "Text.h"

// SimpleIni is used header-only, on UTF-8 text as it stands.
#define SI_IMPLEMENTATION
#define SI_NO_CONVERSION
#include <SimpleIni.h>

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

// The whole file in text. A missing file reads as empty when missingIsEmpty
// is set; any other failure returns false with errno set.
bool readWholeFile(const std::string& file, std::string& text, bool missingIsEmpty) {
  text.clear();
  FileHandle fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return missingIsEmpty && errno == ENOENT;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.append(buf, static_cast<size_t>(n));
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

bool isCommentOrBlank(std::string_view line) {
  const std::string t = trim(line);
  return t.empty() || t[0] == ';' || t[0] == '#';
}

// Where the run of comment and blank lines at the end of the text starts;
// the text's length when that run holds no comment.
size_t trailingCommentsStart(std::string_view text) {
  std::vector<size_t> lineStarts{0};
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == '\n') lineStarts.push_back(i + 1);
  size_t start = text.size();
  bool comment = false;
  for (size_t i = lineStarts.size(); i-- > 0;) {
    const std::string_view line = text.substr(lineStarts[i], start - lineStarts[i]);
    if (!isCommentOrBlank(line)) break;
    comment = comment || !trim(line).empty();
    start = lineStarts[i];
  }
  return comment ? start : text.size();
}

// An INI file's text as SimpleIni holds it, plus what SimpleIni would drop on
// saving: the byte-order mark, the comments after the last section or key, and
// the comments of a file that holds nothing else.
class ProfileText {
 public:
  ProfileText() : ini_(/*isUtf8=*/true, /*multiKey=*/true, /*multiLine=*/false) {
    ini_.SetSpaces(false);
  }

  void load(std::string_view text) {
    bom_ = text.starts_with(kUtf8Bom);
    if (bom_) text.remove_prefix(kUtf8Bom.size());
    const size_t end = trailingCommentsStart(text);
    if (end == 0 && !text.empty()) {  // comments only
      head_ = text;
      if (!head_.ends_with('\n')) head_ += '\n';
      return;
    }
    tail_ = text.substr(end);
    ini_.LoadData(text.data(), end);
  }

  bool has(const std::string& section, const std::string& key) const {
    return ini_.GetValue(section.c_str(), key.c_str()) != nullptr;
  }

  std::optional<std::string> get(const std::string& section, const std::string& key) const {
    const char* v = ini_.GetValue(section.c_str(), key.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  }

  bool set(const std::string& section, const std::string& key, const std::string& value) {
    return ini_.SetValue(section.c_str(), key.c_str(), value.c_str(), nullptr,
                         /*a_bForceReplace=*/true) >= 0;
  }

  std::string save() const {
    std::string body;
    ini_.Save(body, /*a_bAddSignature=*/false);
    return std::string(bom_ ? kUtf8Bom : "") + head_ + body + tail_;
  }

 private:
  CSimpleIniA ini_;
  bool bom_ = false;
  std::string head_;
  std::string tail_;
};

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

// The file as it stands now; a missing or unreadable file is empty.
void loadForReading(const std::string& file, ProfileText& profile) {
  std::string text;
  if (readWholeFile(file, text, /*missingIsEmpty=*/true)) profile.load(text);
}

// Holds an exclusive lock on "<file>.lock" while it lives.
class FileLock {
 public:
  explicit FileLock(const std::string& file)
      : fd_(::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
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

// Replaces the file with the text: written to "<file>.tmp" with the file's
// permission bits and owner, flushed, then renamed over the file.
bool replaceFile(const std::string& file, std::string_view text) {
  const std::string tmp = file + ".tmp";
  struct stat old {};
  const bool existed = ::stat(file.c_str(), &old) == 0;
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
  const bool written = writeAll(fd.get(), text) && ::fsync(fd.get()) == 0;
  if (!fd.close() || !written || ::rename(tmp.c_str(), file.c_str()) != 0) {
    ErrnoKeeper keep;
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// The read-modify-write of one value under the file's lock.
bool writeValue(const std::string& file, std::string_view section, std::string_view key,
                std::string_view value, bool onlyIfMissing) {
  const std::string s = checkedName(section, false);
  const std::string k = checkedName(key, true);
  FileLock lock(file);
  if (!lock.locked()) return false;
  std::string text;
  if (!readWholeFile(file, text, /*missingIsEmpty=*/true)) return false;
  ProfileText profile;
  profile.load(text);
  if (onlyIfMissing && profile.has(s, k)) return true;
  if (!profile.set(s, k, oneLine(value))) {
    errno = ENOMEM;
    return false;
  }
  return replaceFile(file, profile.save());
}

}  // namespace

bool profileKeyExists(const std::string& file, std::string_view section, std::string_view key) {
  const std::string s = checkedName(section, false), k = checkedName(key, true);
  ProfileText profile;
  loadForReading(file, profile);
  return profile.has(s, k);
}

std::optional<std::string> readProfileString(const std::string& file, std::string_view section,
                                             std::string_view key) {
  const std::string s = checkedName(section, false), k = checkedName(key, true);
  ProfileText profile;
  loadForReading(file, profile);
  auto v = profile.get(s, k);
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
