/*
 * Implements the XML helpers over pugixml: typed value and attribute reads and writes under the
 * process-wide read-write lock, number text forms that do not depend on the locale,
 * case-insensitive child look-up, node copying, and loading and printing documents. Writers pass
 * through writeValue or writeAttr, which check the node and the name, take the write side, stamp
 * the root's "changed" attribute and only then set text. Readers take the read side and fall back
 * to defaults. File loads read the whole file first, so UTF-8 text can be parsed in place in a
 * buffer that the caller or the returned document keeps alive. qcXMLutilsInit must run before any
 * value routine.
 */
#include "qcXMLutils.h"

#include <langinfo.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <system_error>

#include "CaseFold.h"
#include "DateTime.h"
#include "OSError.h"
#include "ReplaceFile.h"
#include "Text.h"

// Null before qcXMLutilsInit and after qcXMLutilsFinal; valueLock turns that into EXMLError.
platform::RWLock* XMLlock = nullptr;

namespace {

// Owns the lock that XMLlock points to, so Init can tell whether the lock already exists and Final
// can destroy it.
std::unique_ptr<platform::RWLock> ownedLock;

platform::RWLock& valueLock() {
  if (!XMLlock) throw EXMLError("XML utilities are not initialised");
  return *XMLlock;
}

// ---- Text forms -------------------------------------------------------------

// A number's text form, kept on the stack.
struct NumberText {
  // A 64-bit integer needs at most 20 characters, and a double with 15 significant digits needs a
  // little over 20, so 32 leave room.
  char buf[32];
  size_t len = 0;
  std::string_view view() const { return {buf, len}; }
};

template <class T>
NumberText integerText(T value) {
  NumberText t;
  // to_chars writes no NUL; the length comes from the end pointer, so only view() gives the text.
  t.len = static_cast<size_t>(std::to_chars(t.buf, t.buf + sizeof t.buf, value).ptr - t.buf);
  return t;
}

NumberText realText(double value) {
  NumberText t;
  // General format with precision 15: 0.1 gives "0.1" and 1e20 gives "1e+20". to_chars does not
  // read the locale.
  auto r = std::to_chars(t.buf, t.buf + sizeof t.buf, value, std::chars_format::general, 15);
  t.len = static_cast<size_t>(r.ptr - t.buf);
  return t;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The current C locale's decimal separator (read without touching shared
// state, unlike localeconv()).
std::string_view localeSeparator() {
  // A null or empty answer falls back to ".", so the separator test in normaliseReal always
  // compares against at least one character.
  const char* sep = nl_langinfo(RADIXCHAR);
  return (sep && *sep) ? std::string_view(sep) : std::string_view(".");
}

// Checks that text is a decimal real and copies it into out in the form
// std::from_chars reads: "." as separator, no "+" before the mantissa.
bool normaliseReal(std::string_view s, std::string& out) {
  // Under a locale that writes ",", the text " +1,5e3" becomes "1.5e3": the blanks are skipped,
  // the "+" is dropped, "," turns into "." and the exponent is copied. A second separator ends the
  // digit loop and then fails the end check.
  const std::string_view sep = localeSeparator();
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  out.clear();
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') out += '-';
    ++i;
  }
  size_t digits = 0;
  bool separator = false;
  while (i < s.size()) {
    if (isDigit(s[i])) {
      out += s[i++];
      ++digits;
    } else if (!separator && (s[i] == '.' || s.substr(i, sep.size()) == sep)) {
      i += s[i] == '.' ? 1 : sep.size();
      out += '.';
      separator = true;
    } else {
      break;
    }
  }
  // A lone "." or "-" has no digit and fails; ".5" and "5." each pass with one digit.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    out += 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) out += s[i++];
    size_t exponentDigits = 0;
    for (; i < s.size() && isDigit(s[i]); ++i, ++exponentDigits) out += s[i];
    // "1e" or "1e+" fails instead of reading as 1.
    if (exponentDigits == 0) return false;
  }
  // Anything left over, trailing blanks included, makes the text fail.
  return i == s.size();
}

bool parseReal(std::string_view text, double& value) {
  std::string plain;
  if (!normaliseReal(text, plain)) return false;
  const char* end = plain.data() + plain.size();
  // Out-of-range values set ec and fail; ptr == end requires that all of the normalised text was
  // read.
  auto r = std::from_chars(plain.data(), end, value);
  return r.ec == std::errc() && r.ptr == end;
}

// ---- Names and nodes --------------------------------------------------------

bool isNameStart(unsigned char c) {
  // Bytes from 0x80 up pass as they stand, so UTF-8 names are accepted without checking their
  // sequences.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool isNameChar(unsigned char c) {
  return isNameStart(c) || isDigit(static_cast<char>(c)) || c == '-' || c == '.';
}

void checkName(std::string_view name) {
  // An empty name fails; "1a" fails on its first character, while "a-1" passes.
  bool valid = !name.empty() && isNameStart(static_cast<unsigned char>(name[0]));
  for (size_t i = 1; valid && i < name.size(); ++i)
    valid = isNameChar(static_cast<unsigned char>(name[i]));
  if (!valid) throw EXMLError("Invalid XML name \"" + std::string(name) + "\"");
}

void checkElement(pugi::xml_node node, const char* routine) {
  if (node.type() != pugi::node_element)
    throw EXMLError(std::string(routine) + ": the node is not an element of a document");
}

void checkStored(bool stored) {
  // A failed pugixml store, shown as an empty handle or a false result, is raised as
  // std::bad_alloc, so a write cannot silently do nothing.
  if (!stored) throw std::bad_alloc();
}

pugi::xml_node appendElement(pugi::xml_node node, std::string_view name) {
  // append_child needs a NUL-terminated name, hence the std::string copy.
  pugi::xml_node child = node.append_child(std::string(name).c_str());
  checkStored(child);
  return child;
}

pugi::xml_node rootElementOf(pugi::xml_node node) {
  // Starts from the document node, so any node of a document, at any depth, finds the same root;
  // the declaration and comments before the root are skipped.
  for (pugi::xml_node n = node.root().first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element) return n;
  return {};
}

bool isText(pugi::xml_node n) {
  return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata;
}

}  // namespace

// The element's own text: the run a parse may keep in the element itself,
// then its text and CDATA children, joined. The single run of the usual case
// is returned in place; several runs are joined in joined.
std::string_view XMLownText(pugi::xml_node element, std::string& joined) {
  std::string_view first = element.value();  // empty unless the parse kept a run there
  bool several = false;
  for (pugi::xml_node n = element.first_child(); n; n = n.next_sibling()) {
    if (!isText(n)) continue;
    // Runs "a", a comment, then "b": first becomes "a", the arrival of "b" copies "a" into joined
    // and appends "b", and the result points into joined. With one run, joined is left untouched.
    if (first.empty()) {
      first = n.value();
      continue;
    }
    if (!several) joined.assign(first);
    several = true;
    joined += n.value();
  }
  return several ? std::string_view(joined) : first;
}

namespace {

// Replaces the element's content with one text node (none for empty text).
void setOwnText(pugi::xml_node element, std::string_view text) {
  pugi::xml_node first = element.first_child();
  // Reuses a lone PCDATA child when the text is not empty; a CDATA child or several children fall
  // through to a full clear.
  if (!text.empty() && first.type() == pugi::node_pcdata && !first.next_sibling()) {
    checkStored(first.set_value(text.data(), text.size()));
    return;
  }
  // This also removes child elements and comments, not only text.
  element.remove_children();
  if (text.empty()) return;
  pugi::xml_node pcdata = element.append_child(pugi::node_pcdata);
  checkStored(pcdata && pcdata.set_value(text.data(), text.size()));
}

pugi::xml_attribute findAttr(pugi::xml_node node, std::string_view name) {
  // Matches the name exactly, with case, unlike XMLfindNode.
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
    if (name == a.name()) return a;
  return {};
}

// Whole seconds since 1899-12-30 00:00 local time. The offset lookup is done
// once per second and thread.
int64_t stampNow() {
  constexpr int64_t kEpochDays = 25569;  // 1899-12-30 to 1970-01-01
  // Kept per thread so no lock is needed; the local offset is looked up again only when the second
  // changes.
  thread_local std::time_t lastSecond = -1;
  thread_local int64_t lastStamp = 0;
  const std::time_t now = std::time(nullptr);
  if (now != lastSecond) {
    // With now 0 and offset 0, the stamp is 25569 * 86400 = 2209161600.
    lastStamp = static_cast<int64_t>(now) + platform::utcOffsetSeconds(now) + kEpochDays * 86400;
    lastSecond = now;
  }
  return lastStamp;
}

// Sets "changed" on the root element of the node's document.
void stampRoot(pugi::xml_node node) {
  pugi::xml_node root = rootElementOf(node);
  if (!root) return;
  pugi::xml_attribute changed = findAttr(root, "changed");
  // Reuses an existing attribute, so repeated writes leave a single "changed".
  if (!changed) changed = root.append_attribute("changed");
  checkStored(changed && changed.set_value(static_cast<long long>(stampNow())));
}

// ---- Value access -----------------------------------------------------------

pugi::xml_node writeValue(pugi::xml_node node, std::string_view name, std::string_view text) {
  // The node type is checked before locking, so a non-element throws without waiting for the lock.
  checkElement(node, "XMLsetValue");
  platform::WriteGuard guard(valueLock());
  pugi::xml_node child = XMLfindNode(node, name);
  // The name is checked only when a child must be created, and before the stamp, so an invalid
  // name throws without changing the document.
  if (!child) checkName(name);
  stampRoot(node);
  if (!child) child = appendElement(node, name);
  setOwnText(child, text);
  return child;
}

void writeAttr(pugi::xml_node node, std::string_view name, std::string_view text) {
  checkElement(node, "XMLsetAttr");
  // Checked before locking and stamping, so an invalid name leaves the document untouched.
  checkName(name);
  platform::WriteGuard guard(valueLock());
  stampRoot(node);
  pugi::xml_attribute attr = findAttr(node, name);
  if (!attr) attr = node.append_attribute(std::string(name).c_str());
  checkStored(attr && attr.set_value(text.data(), text.size()));
}

// The child's trimmed own text, or def when the child is missing or has none
// (trimmed too); def untouched for a nil node.
std::string readValue(pugi::xml_node node, std::string_view name, std::string_view def) {
  // The lock is taken before the nil test, so even a nil node throws when the unit is not
  // initialised.
  platform::ReadGuard guard(valueLock());
  if (!node) return std::string(def);
  std::string joined;
  pugi::xml_node child = XMLfindNode(node, name);
  std::string_view text = child ? XMLownText(child, joined) : std::string_view();
  // Only empty text takes def; text of blanks only is kept and then trimmed to "", so " " reads as
  // "" and not as def.
  if (text.empty()) text = def;
  return std::string(platform::trimView(text));
}

// Copies the attribute's text; false when the node is nil or lacks it.
bool readAttr(pugi::xml_node node, std::string_view name, std::string& text) {
  platform::ReadGuard guard(valueLock());
  pugi::xml_attribute attr = node ? findAttr(node, name) : pugi::xml_attribute();
  if (!attr) return false;
  // Copied under the lock, so the caller's string stays valid after the lock is released.
  text = attr.value();
  return true;
}

// ---- Document text ----------------------------------------------------------

// Collects the printed document in one string, ending every line with CR LF.
class CrLfWriter : public pugi::xml_writer {
 public:
  explicit CrLfWriter(std::string& out) : out_(out) {}

  // pugixml may pass the text in several chunks. Checking out_.back() rather than the chunk lets a
  // CR at the end of one chunk pair with an LF at the start of the next, so existing CR LF pairs
  // are not doubled.
  void write(const void* data, size_t size) override {
    const char* p = static_cast<const char*>(data);
    const char* end = p + size;
    while (p < end) {
      const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (!lf) {
        out_.append(p, end);
        return;
      }
      out_.append(p, lf);
      if (out_.empty() || out_.back() != '\r') out_ += '\r';
      out_ += '\n';
      p = lf + 1;
    }
  }

 private:
  std::string& out_;
};

void checkLoaded(const pugi::xml_parse_result& result, const std::string& where) {
  if (result) return;
  std::string message = where + "Invalid XML: " + result.description();
  // A missing root element has no meaningful position, so the offset is added only for other
  // failures.
  if (result.status != pugi::status_no_document_element)
    message += " at offset " + std::to_string(result.offset);
  throw EXMLError(message);
}

// A file's bytes read as the library's own file loader reads them, with its
// results for a file that cannot be opened, measured, held or read.
pugi::xml_parse_result readFile(const std::string& path, TXMLText& text) {
  pugi::xml_parse_result result;
  // fclose runs on every return path.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) {
    result.status = pugi::status_file_not_found;
    return result;
  }
  // Only a regular file has a size to read: a folder opens as well, and the
  // end it seeks to is no size at all.
  struct stat info {};
  if (::fstat(::fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) {
    result.status = pugi::status_io_error;
    return result;
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  try {
    // Leaves the bytes uninitialised; fread fills all size bytes or the text is reset. The extra
    // byte holds the NUL the in-place parse reads.
    text.Bytes = std::make_unique_for_overwrite<char[]>(size + 1);
  } catch (const std::bad_alloc&) {
    result.status = pugi::status_out_of_memory;
    return result;
  }
  if (std::fread(text.Bytes.get(), 1, size, file.get()) != size) {
    // A short read drops the buffer, so the caller never gets partly read bytes.
    text = TXMLText();
    result.status = pugi::status_io_error;
    return result;
  }
  text.Bytes[size] = '\0';
  text.Size = size;
  result.status = pugi::status_ok;
  return result;
}

// The encoding the library takes text in when it is not told: decided by
// the first four bytes or, in text that opens with an XML declaration, by the
// declaration, which the library reads no further than its first '?'. A
// document loaded from that much of the text reports it.
pugi::xml_encoding libraryEncoding(const char* data, std::size_t size) {
  std::size_t head = std::min<std::size_t>(size, 4);
  if (size > 4 && std::memcmp(data, "<?xm", 4) == 0) {
    // The first '?' after "<?xm" ends the probe two bytes on, which covers "?>"; without any '?'
    // the whole text is probed.
    const void* mark = std::memchr(data + 4, '?', size - 4);
    head =
        mark == nullptr
            ? size
            : std::min(size, static_cast<std::size_t>(static_cast<const char*>(mark) - data) + 2);
  }
  // A throwaway document parsed with parse_minimal, used only for the encoding it reports.
  pugi::xml_document probe;
  return probe.load_buffer(data, head, pugi::parse_minimal).encoding;
}

// Reads the file into text and parses it there (a UTF-8 file) or converted
// into the document's own memory (any other, leaving text empty). Throws
// EXMLError naming the file.
void loadFileInPlace(const std::string& path, TXMLText& text, pugi::xml_document& doc,
                     unsigned options) {
  // Reset first, so text holds no bytes from an earlier load if reading fails.
  text = TXMLText();
  const std::string where = path + ": ";
  checkLoaded(readFile(path, text), where);
  const pugi::xml_encoding encoding = libraryEncoding(text.Bytes.get(), text.Size);
  // UTF-8 text is parsed with its NUL, as the library's own file loader
  // parses it.
  const bool inPlace = encoding == pugi::encoding_utf8;
  const pugi::xml_parse_result result = doc.load_buffer_inplace(
      text.Bytes.get(), inPlace ? text.Size + 1 : text.Size, options, encoding);
  // Released before the result is checked, so a failed non-UTF-8 load also leaves text empty; a
  // failed UTF-8 load keeps it.
  if (!inPlace) text = TXMLText();
  checkLoaded(result, where);
}

}  // namespace

void qcXMLutilsInit() {
  // A second call keeps the existing lock, so threads already holding it keep the same object.
  if (ownedLock) return;
  ownedLock = std::make_unique<platform::RWLock>();
  XMLlock = ownedLock.get();
}

void qcXMLutilsFinal() {
  // The pointer is cleared before the lock is destroyed, so a later value call throws instead of
  // reaching a destroyed lock.
  XMLlock = nullptr;
  ownedLock.reset();
}

int64_t XMLstampNow() { return stampNow(); }

// ---- Documents --------------------------------------------------------------

TXMLDoc XMLnewDoc(std::string_view rootName) {
  // "  " trims to "" and becomes "root"; " cfg " becomes "cfg".
  std::string_view name = platform::trimView(rootName);
  if (name.empty()) name = "root";
  checkName(name);
  auto doc = std::make_shared<pugi::xml_document>();
  appendElement(*doc, name);
  return doc;
}

void XMLcloseDoc(const TXMLDoc& doc) {
  // Only the tree is released; the shared object survives, so other holders keep an empty but
  // valid document.
  if (doc) doc->reset();
}

TXMLDoc XMLloadDoc(std::string_view text) {
  auto doc = std::make_shared<pugi::xml_document>();
  // load_buffer copies the text, so the document does not depend on text after the call.
  checkLoaded(doc->load_buffer(text.data(), text.size()), "");
  return doc;
}

TXMLDoc XMLloadFile(const std::string& path) {
  // The document keeps the text it was parsed in.
  struct TextAndDoc {
    TXMLText text;
    pugi::xml_document doc;
  };
  auto both = std::make_shared<TextAndDoc>();
  loadFileInPlace(path, both->text, both->doc, pugi::parse_default);
  // The aliasing constructor shares ownership of both members, so the text the document points
  // into lives as long as any copy of the TXMLDoc.
  return TXMLDoc(both, &both->doc);
}

TXMLDoc XMLloadFileInPlace(const std::string& path, TXMLText& text, unsigned options) {
  auto doc = std::make_shared<pugi::xml_document>();
  loadFileInPlace(path, text, *doc, options);
  return doc;
}

TXMLDoc XMLloadFileInPlace(const std::string& path, TXMLText& text, unsigned options,
                           const TXMLDecoder& decode) {
  // After decode, the buffer is parsed as UTF-8 including the byte at Size, which decode must
  // leave as NUL.
  text = TXMLText();
  const std::string where = path + ": ";
  checkLoaded(readFile(path, text), where);
  try {
    decode(text);
  } catch (const EXMLError& e) {
    // Only EXMLError is re-raised with the file name; other exceptions from decode pass through
    // unchanged.
    text = TXMLText();
    throw EXMLError(where + e.what());
  }
  auto doc = std::make_shared<pugi::xml_document>();
  checkLoaded(
      doc->load_buffer_inplace(text.Bytes.get(), text.Size + 1, options, pugi::encoding_utf8),
      where);
  return doc;
}

std::string XMLdocText(const TXMLDoc& doc) {
  if (!doc) throw EXMLError("XMLdocText: no document");
  // format_no_declaration stops pugixml from writing its own declaration, so this line leads every
  // output.
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  CrLfWriter writer(text);
  doc->save(writer, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
  return text;
}

void XMLsaveFile(const TXMLDoc& doc, const std::string& path) {
  const std::string text = XMLdocText(doc);
  try {
    platform::replaceFileContent(path, text);
  } catch (const platform::OSError& e) {
    // Only platform::OSError is converted; the text was fully built before the file is touched.
    throw EXMLError(path + ": cannot write the file: " + e.what());
  }
}

// ---- Nodes ------------------------------------------------------------------

void XMLclearNode(pugi::xml_node node) {
  // On a nil handle both calls do nothing.
  node.remove_attributes();
  node.remove_children();
}

pugi::xml_node XMLfindNode(pugi::xml_node node, std::string_view name) {
  for (pugi::xml_node n = node.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element && platform::sameTextFolded(n.name(), name)) return n;
  return {};
}

pugi::xml_node XMLtopNode(const TXMLDoc& doc, std::string_view name) {
  if (!doc) return {};
  // document_element is nil for an empty document, and XMLfindNode on nil gives nil.
  return XMLfindNode(doc->document_element(), name);
}

pugi::xml_node XMLensureNode(pugi::xml_node node, std::string_view name) {
  if (pugi::xml_node found = XMLfindNode(node, name)) return found;
  // A document takes an element only while it has no root, since XML allows one root; a nil node
  // matches neither type and fails.
  const bool canHold = node.type() == pugi::node_element ||
                       (node.type() == pugi::node_document && !rootElementOf(node));
  if (!canHold) throw EXMLError("XMLensureNode: the node cannot take a child element");
  checkName(name);
  return appendElement(node, name);
}

namespace {

bool isWithin(pugi::xml_node node, pugi::xml_node ancestor) {
  // Walks the parents up to the document; a node counts as within itself.
  for (; node; node = node.parent())
    if (node == ancestor) return true;
  return false;
}

// An element whose only child is its text (a "text element").
bool isTextElement(pugi::xml_node n) {
  // An element with attributes but only text still qualifies, so appendCopies drops those
  // attributes.
  pugi::xml_node only = n.first_child();
  return only && !only.next_sibling() &&
         (only.type() == pugi::node_pcdata || only.type() == pugi::node_cdata);
}

void appendCopies(pugi::xml_node source, pugi::xml_node target) {
  for (pugi::xml_attribute a = source.first_attribute(); a; a = a.next_attribute())
    checkStored(target.append_copy(a));
  for (pugi::xml_node n = source.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) {
      checkStored(target.append_copy(n));  // text, comments and the like as they are
      continue;
    }
    // Created with the name only; its attributes come from the recursive call, or are left out for
    // a text element.
    pugi::xml_node copy = target.append_child(n.name());
    checkStored(copy);
    if (isTextElement(n))
      checkStored(copy.append_copy(n.first_child()));  // the text only, not its attributes
    else
      appendCopies(n, copy);
  }
}

void replaceContent(pugi::xml_node source, pugi::xml_node target) {
  XMLclearNode(target);
  appendCopies(source, target);
}

}  // namespace

void XMLcopyNode(pugi::xml_node source, pugi::xml_node target) {
  if (!source) throw EXMLError("XMLcopyNode: no source node");
  checkElement(target, "XMLcopyNode");
  if (isWithin(source, target) || isWithin(target, source)) {
    // Clearing the target would remove the source or copy into itself:
    // take the source aside first.
    pugi::xml_document aside;
    // aside is a separate document destroyed on return, so the holder lives only through the two
    // passes.
    pugi::xml_node holder = aside.append_child("copy");
    replaceContent(source, holder);
    replaceContent(holder, target);
    return;
  }
  replaceContent(source, target);
}

// ---- Values -----------------------------------------------------------------

pugi::xml_node XMLsetValue(pugi::xml_node node, std::string_view name, std::string_view value) {
  return writeValue(node, name, value);
}
pugi::xml_node XMLsetValue(pugi::xml_node node, std::string_view name, const char* value) {
  return writeValue(node, name, value ? std::string_view(value) : std::string_view());
}
pugi::xml_node XMLsetValue(pugi::xml_node node, std::string_view name, double value) {
  // 1.5 is stored as "1.5" and 1e20 as "1e+20".
  return writeValue(node, name, realText(value).view());
}
pugi::xml_node XMLsetValue(pugi::xml_node node, std::string_view name, int32_t value) {
  return writeValue(node, name, integerText(value).view());
}
pugi::xml_node XMLsetValue(pugi::xml_node node, std::string_view name, int64_t value) {
  return writeValue(node, name, integerText(value).view());
}
pugi::xml_node XMLsetValue(pugi::xml_node node, std::string_view name, bool value) {
  return writeValue(node, name, value ? "1" : "0");
}

std::string XMLgetValue(pugi::xml_node node, std::string_view name, std::string_view def) {
  return readValue(node, name, def);
}
std::string XMLgetValue(pugi::xml_node node, std::string_view name, const char* def) {
  return readValue(node, name, def ? std::string_view(def) : std::string_view());
}
double XMLgetValue(pugi::xml_node node, std::string_view name, double def) {
  // The typed readers pass an empty default, so a missing child gives "", which fails to convert
  // and returns def.
  return XMLstrToFloatDef(readValue(node, name, {}), def);
}
int32_t XMLgetValue(pugi::xml_node node, std::string_view name, int32_t def) {
  return platform::toInt32Def(readValue(node, name, {}), def);
}
int64_t XMLgetValue(pugi::xml_node node, std::string_view name, int64_t def) {
  return platform::toInt64Def(readValue(node, name, {}), def);
}
bool XMLgetValue(pugi::xml_node node, std::string_view name, bool def) {
  return XMLstrToBoolDef(readValue(node, name, {}), def);
}

void XMLsetAttr(pugi::xml_node node, std::string_view name, std::string_view value) {
  // Only string attributes are trimmed; the number forms carry no blanks.
  writeAttr(node, name, platform::trimView(value));
}
void XMLsetAttr(pugi::xml_node node, std::string_view name, const char* value) {
  XMLsetAttr(node, name, value ? std::string_view(value) : std::string_view());
}
void XMLsetAttr(pugi::xml_node node, std::string_view name, double value) {
  writeAttr(node, name, realText(value).view());
}
void XMLsetAttr(pugi::xml_node node, std::string_view name, int32_t value) {
  writeAttr(node, name, integerText(value).view());
}
void XMLsetAttr(pugi::xml_node node, std::string_view name, int64_t value) {
  writeAttr(node, name, integerText(value).view());
}
void XMLsetAttr(pugi::xml_node node, std::string_view name, bool value) {
  writeAttr(node, name, value ? "1" : "0");
}

std::string XMLgetAttr(pugi::xml_node node, std::string_view name, std::string_view def) {
  std::string text;
  return readAttr(node, name, text) ? std::string(platform::trimView(text)) : std::string(def);
}
std::string XMLgetAttr(pugi::xml_node node, std::string_view name, const char* def) {
  return XMLgetAttr(node, name, def ? std::string_view(def) : std::string_view());
}
double XMLgetAttr(pugi::xml_node node, std::string_view name, double def) {
  std::string text;
  // The text is converted untrimmed, so " 1.5" gives def.
  return readAttr(node, name, text) ? XMLstrToFloatDef(text, def) : def;
}
int32_t XMLgetAttr(pugi::xml_node node, std::string_view name, int32_t def) {
  std::string text;
  return readAttr(node, name, text) ? platform::toInt32Def(text, def) : def;
}
int64_t XMLgetAttr(pugi::xml_node node, std::string_view name, int64_t def) {
  std::string text;
  return readAttr(node, name, text) ? platform::toInt64Def(text, def) : def;
}
bool XMLgetAttr(pugi::xml_node node, std::string_view name, bool def) {
  std::string text;
  return readAttr(node, name, text) ? XMLstrToBoolDef(text, def) : def;
}

// ---- Text forms -------------------------------------------------------------

std::string XMLfloatToStr(double value) { return std::string(realText(value).view()); }

double XMLstrToFloat(std::string_view text) {
  double value = 0;
  if (!parseReal(text, value))
    throw EXMLError("'" + std::string(text) + "' is not a valid floating point value");
  return value;
}

double XMLstrToFloatDef(std::string_view text, double def) {
  double value = 0;
  return parseReal(text, value) ? value : def;
}

std::string XMLboolToStr(bool value) { return value ? "1" : "0"; }

bool XMLstrToBoolDef(std::string_view text, bool def) {
  // Only the exact text "1" or "0" counts; " 1" or "yes" gives def. Element values reach this
  // point already trimmed by readValue.
  if (text == "1" || platform::sameText(text, "true")) return true;
  if (text == "0" || platform::sameText(text, "false")) return false;
  return def;
}
