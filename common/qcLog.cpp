#include "qcLog.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <system_error>

#include "Console.h"
#include "DateTime.h"
#include "MachineRoot.h"
#include "qcConsoleUtils.h"

namespace {

constexpr char kPieceSeparator = '\x13';
constexpr int kTraceLevel = 99;
const std::string kRuleDouble(60, '=');
const std::string kRuleSingle(60, '-');
// The least time between two saves while messages keep coming.
constexpr auto kSavePause = std::chrono::milliseconds(2);
// Waits for the writer look again after this long even without a wake-up,
// so a wake-up that went missing costs a moment, never the log.
constexpr auto kWaitCheck = std::chrono::milliseconds(100);

using TLogGuard = std::lock_guard<std::recursive_mutex>;

std::unique_ptr<TAppLog> gAppLog;

// Splits a message into its pieces at the character 19. An empty text is one
// empty piece and a separator at the very end gives a last empty piece. A
// piece starting with a double quote is a quoted string: up to the closing
// quote, "" inside standing for one quote; what follows starts the next piece.
std::vector<std::string> SplitPieces(const std::string& text) {
  if (text.empty()) return {""};
  std::vector<std::string> pieces;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    std::string piece;
    if (text[i] == '"') {
      for (++i; i < n; ++i) {
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            ++i;
          } else {
            ++i;
            break;
          }
        }
        piece += text[i];
      }
    } else {
      std::size_t end = text.find(kPieceSeparator, i);
      if (end == std::string::npos) end = n;
      piece = text.substr(i, end - i);
      i = end;
    }
    pieces.push_back(std::move(piece));
    if (i < n && text[i] == kPieceSeparator && ++i == n) pieces.emplace_back();
  }
  return pieces;
}

std::string LogTimeStamp() {
  return platform::formatDateTime("yyyy mm dd hh:nn:ss.zzz ", platform::nowLocal());
}

// Milliseconds from b to a, rounded to the nearest integer.
long long ElapsedMs(std::chrono::steady_clock::time_point a,
                    std::chrono::steady_clock::time_point b) {
  return std::llround(std::chrono::duration<double, std::milli>(a - b).count());
}

// Reads one UTF-8 code point at text[i] and advances i past it. A byte that
// does not start a well-formed sequence is taken alone, as its own value.
char32_t NextCodePoint(const std::string& text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  const std::size_t extra = lead < 0xC2   ? 0
                            : lead < 0xE0 ? 1
                            : lead < 0xF0 ? 2
                            : lead < 0xF5 ? 3
                                          : 0;
  if (extra > 0 && i + extra < text.size()) {
    char32_t cp = lead & (0x3F >> extra);
    std::size_t k = 1;
    for (; k <= extra && (byte(i + k) & 0xC0) == 0x80; ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
    const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    if (k > extra && !overlong && !surrogate && cp <= 0x10FFFF) {
      i += extra + 1;
      return cp;
    }
  }
  ++i;
  return lead;
}

// One character of a LogBin dump: the character, its code in 4 columns, 3 blanks.
std::string ByteHex(const std::string& text, std::size_t& i) {
  const std::size_t start = i;
  const char32_t code = NextCodePoint(text, i);
  const std::size_t length = i - start;
  const bool control = code < 32 || (code >= 127 && code < 160);
  const bool stray = code >= 0x80 && length == 1;  // a byte outside any UTF-8 sequence
  const bool printable = !control && !stray;
  char digits[16];
  std::snprintf(digits, sizeof digits, "%4u", static_cast<unsigned>(code));
  return (printable ? text.substr(start, length) : std::string(".")) + digits + "   ";
}

// The folder part of a path, without the trailing separator.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Replaces the text from the last "." of the file part on, or appends ext.
std::string ChangeFileExt(const std::string& path, const std::string& ext) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    return path.substr(0, dot) + ext;
  return path + ext;
}

}  // namespace

TAppLog* AppLog = nullptr;

TAppLog::TAppLog()
    : zName(platform::machineRoot() + "/Log.Log"),
      fName(zName),
      fWriter([this] { WriterLoop(); }) {}

TAppLog::~TAppLog() {
  {
    std::lock_guard<std::mutex> lock(fQueueMutex);
    fStop = true;
  }
  fWake.notify_one();
  fWriter.join();
}

// ---- Messages -----------------------------------------------------------------

void TAppLog::Log(std::uint16_t AlertLevel, const std::string& txt) {
  TLogGuard guard(zLock);
  if (!Passes(AlertLevel)) return;
  LogWrite(AlertLevel, txt);
  RaiseFailure();
}

void TAppLog::LogBin(std::uint16_t AlertLevel, const std::string& txt) {
  TLogGuard guard(zLock);
  if (!Passes(AlertLevel)) return;
  // Each dump line is one piece: a dump starting with a quote is not a quoted string.
  std::string line;
  int count = 0;
  for (std::size_t i = 0; i < txt.size();) {
    line += ByteHex(txt, i);
    if (++count == 16) {
      WritePieces(AlertLevel, {line});
      line.clear();
      count = 0;
    }
  }
  if (count > 0) WritePieces(AlertLevel, {line});
  RaiseFailure();
}

void TAppLog::SingleLine() { Log(1, kRuleSingle); }

void TAppLog::DoubleLine() { Log(1, kRuleDouble); }

void TAppLog::Debug(const std::string& txt) {
  TLogGuard guard(zLock);
  LogWrite(1, "~ " + txt);
  RaiseFailure();
}

void TAppLog::LogWrite(int level, const std::string& text) {
  WritePieces(level, SplitPieces(text));
}

// Forms the message's lines and queues them for the writer, which echoes,
// keeps and saves them in this order.
void TAppLog::WritePieces(int level, const std::vector<std::string>& pieces) {
  const std::string* rule = level < 1 ? &kRuleDouble : level == 1 ? &kRuleSingle : nullptr;
  std::vector<TLogEntry> entries;
  if (rule) entries.push_back({TLogEntry::leLine, *rule, std::string::npos, 0});
  // A service's standard output is its service manager's journal, where
  // failures and important lines still belong.
  const bool echo = ConsoleActive() || (level <= 1 && ServiceModeActive());
  for (const std::string& piece : pieces) {
    std::string line = LogTimeStamp() + " ";
    const std::size_t echoFrom = echo ? line.size() : std::string::npos;
    line += piece;
    entries.push_back({TLogEntry::leLine, std::move(line), echoFrom, zMaxLines});
    if (zAlertEvent) {
      Enqueue(entries);  // a message the handler logs comes after this line
      zAlertEvent(level, piece);
    }
  }
  if (rule) entries.push_back({TLogEntry::leLine, *rule, std::string::npos, 0});
  Enqueue(entries);
}

void TAppLog::RaiseFailure() {
  std::exception_ptr failure;
  {
    std::lock_guard<std::mutex> lock(fQueueMutex);
    if (!fFailureUnraised) return;
    fFailureUnraised = false;
    failure = fFailure;
  }
  std::rethrow_exception(failure);
}

// ---- The queue ------------------------------------------------------------------

void TAppLog::Enqueue(std::vector<TLogEntry>& entries) {
  if (entries.empty()) return;
  bool wake;
  {
    std::lock_guard<std::mutex> lock(fQueueMutex);
    wake = fQueue.empty();  // otherwise the writer is already on its way
    std::move(entries.begin(), entries.end(), std::back_inserter(fQueue));
  }
  entries.clear();
  if (wake) fWake.notify_one();
}

void TAppLog::WaitForPass() {
  std::unique_lock<std::mutex> lock(fQueueMutex);
  const std::uint64_t begun = fPassesBegun;
  fPassWanted = true;
  fWake.notify_one();
  while (fPassesDone <= begun) fDone.wait_for(lock, kWaitCheck);
}

void TAppLog::Flush() {
  {
    std::lock_guard<std::mutex> lock(fQueueMutex);
    const bool idle = fQueue.empty() && !fPassWanted && fPassesBegun == fPassesDone;
    if (idle && !fFailure) return;  // the last pass saved everything
  }
  WaitForPass();
  std::lock_guard<std::mutex> lock(fQueueMutex);
  if (!fFailure) return;
  fFailureUnraised = false;  // raised here, so once only
  std::rethrow_exception(fFailure);
}

// ---- The writer -----------------------------------------------------------------

void TAppLog::WriterLoop() {
  std::unique_lock<std::mutex> lock(fQueueMutex);
  auto lastPass = std::chrono::steady_clock::time_point();
  for (;;) {
    while (!fStop && !fPassWanted && fQueue.empty()) fWake.wait_for(lock, kWaitCheck);
    // Lines that keep coming are saved together, one save per pause at most.
    fWake.wait_until(lock, lastPass + kSavePause, [&] { return fStop || fPassWanted; });
    if (fStop && !fPassWanted && fQueue.empty()) return;
    std::vector<TLogEntry> batch;
    batch.swap(fQueue);
    fPassWanted = false;
    ++fPassesBegun;
    lock.unlock();
    std::exception_ptr failure;
    try {
      WriteBatch(batch);
    } catch (...) {
      failure = std::current_exception();
    }
    lastPass = std::chrono::steady_clock::now();
    lock.lock();
    fFailure = failure;
    fFailureUnraised = failure != nullptr;
    ++fPassesDone;
    fDone.notify_all();
  }
}

// Echoes the batch's lines, keeps them, and saves what the file does not hold
// yet. Lines before a new file name are saved into the previous file; a save
// that fails is raised once the batch is done (the lines stay kept).
void TAppLog::WriteBatch(std::vector<TLogEntry>& batch) {
  std::string echo;
  for (const TLogEntry& entry : batch)
    if (entry.Kind == TLogEntry::leLine && entry.EchoFrom != std::string::npos)
      echo.append(entry.Text, entry.EchoFrom).append("\r\n");
  if (!echo.empty()) {
    try {
      platform::writeStdout(echo);
    } catch (const std::exception&) {
      // The console is only an echo: the lines are still kept and saved.
    }
  }
  std::exception_ptr failure;
  for (TLogEntry& entry : batch) {
    switch (entry.Kind) {
      case TLogEntry::leLine:
        AddKeptLine(std::move(entry.Text), entry.MaxLines);
        break;
      case TLogEntry::leFileName:
        if (fUnsaved) {
          try {
            Save();
          } catch (...) {
            failure = std::current_exception();
          }
        }
        fName = std::move(entry.Text);
        ForgetFile();
        fUnsaved = false;  // the new file gets the kept lines at the next save
        break;
      case TLogEntry::leClear: {
        ForgetFile();
        fUnsaved = false;  // the kept lines reappear at the next save
        std::error_code ignored;
        std::filesystem::remove(fName, ignored);
        break;
      }
    }
  }
  if (fUnsaved) {
    Save();
    failure = nullptr;  // the file holds every kept line now
  }
  if (failure) std::rethrow_exception(failure);
}

void TAppLog::AddKeptLine(std::string&& line, std::int32_t maxLines) {
  zLog.push_back(std::move(line));
  fUnsaved = true;
  if (maxLines <= 0) return;
  while (zLog.size() > static_cast<std::size_t>(maxLines)) {
    zLog.pop_front();
    if (fLinesOnDisk > 0) {
      --fLinesOnDisk;
      fWriteWhole = true;  // the file holds a line that is no longer kept
    }
  }
}

// ---- The file -------------------------------------------------------------------

void TAppLog::Save() {
  try {
    if (!fWriteWhole && fFile.holds(fName, fBytesOnDisk))
      SaveAppended();
    else
      SaveWhole();
    fUnsaved = false;
  } catch (...) {
    ForgetFile();  // what the file holds is unknown: write it whole next time
    throw;
  }
}

void TAppLog::SaveWhole() {
  std::string content;
  for (const std::string& line : zLog) content.append(line).append("\r\n");
  if (!fFile.holds(fName, fBytesOnDisk)) {
    fFile.close();
    fFile = platform::OutputFile::open(fName);
  }
  fFile.writeAt(0, content);
  fFile.truncate(content.size());
  fLinesOnDisk = zLog.size();
  fBytesOnDisk = content.size();
  fWriteWhole = false;
}

void TAppLog::SaveAppended() {
  std::string content;
  for (std::size_t i = fLinesOnDisk; i < zLog.size(); ++i) content.append(zLog[i]).append("\r\n");
  fFile.writeAt(fBytesOnDisk, content);
  fLinesOnDisk = zLog.size();
  fBytesOnDisk += content.size();
}

void TAppLog::ForgetFile() {
  fFile.close();
  fLinesOnDisk = 0;
  fBytesOnDisk = 0;
  fWriteWhole = true;
}

// ---- Open state -------------------------------------------------------------------

void TAppLog::Open() {
  TLogGuard guard(zLock);
  zActive = true;
}

void TAppLog::Close() {
  TLogGuard guard(zLock);
  zActive = false;
}

void TAppLog::Clear() {
  TLogGuard guard(zLock);
  std::vector<TLogEntry> clear(1);
  clear[0].Kind = TLogEntry::leClear;
  Enqueue(clear);
  WaitForPass();
}

// ---- Trace channel --------------------------------------------------------------

std::string TAppLog::TraceIndent(std::int32_t n) const {
  return std::string(static_cast<std::size_t>(n * zTraceIndent), ' ');
}

void TAppLog::TraceInto(const std::string& method) {
  TLogGuard guard(zLock);
  if (!zTracing) return;
  const auto level = static_cast<std::int32_t>(zTraceStack.size());
  // A caller whose TraceInto raised a failed save has no scope to close.
  LogWrite(kTraceLevel, TraceIndent(level) + ">>> " + method);
  RaiseFailure();
  zTraceStack.push_back({std::chrono::steady_clock::now(), method, level});
}

void TAppLog::TraceOutOf() {
  try {
    TLogGuard guard(zLock);
    if (!zTracing || zTraceStack.empty()) return;
    const TAppLogNode node = std::move(zTraceStack.back());
    zTraceStack.pop_back();
    const long long ms = ElapsedMs(std::chrono::steady_clock::now(), node.DT);
    LogWrite(kTraceLevel,
             TraceIndent(node.Level) + "<<< " + node.Name + " {" + std::to_string(ms) + "}");
  } catch (...) {
    // Closing a scope never fails its caller.
  }
}

void TAppLog::Trace(const std::string& txt) {
  TLogGuard guard(zLock);
  if (!zTracing) return;
  if (zTraceStack.empty())
    LogWrite(kTraceLevel, "    " + txt);
  else
    LogWrite(kTraceLevel, TraceIndent(zTraceStack.back().Level) + "    " + txt);
  RaiseFailure();
}

// ---- Properties -----------------------------------------------------------------

std::int32_t TAppLog::MaxLines() const {
  TLogGuard guard(zLock);
  return zMaxLines;
}

void TAppLog::SetMaxLines(std::int32_t value) {
  TLogGuard guard(zLock);
  zMaxLines = value;
}

bool TAppLog::Unique() const {
  TLogGuard guard(zLock);
  return zUnique;
}

void TAppLog::SetUnique(bool value) {
  TLogGuard guard(zLock);
  zUnique = value;
}

bool TAppLog::OverWrite() const {
  TLogGuard guard(zLock);
  return zOverWrite;
}

void TAppLog::SetOverWrite(bool value) {
  TLogGuard guard(zLock);
  zOverWrite = value;
}

std::uint16_t TAppLog::Level() const {
  TLogGuard guard(zLock);
  return zLevel;
}

void TAppLog::SetLevel(std::uint16_t value) {
  TLogGuard guard(zLock);
  if (value < 10) zLevel = value;
}

std::string TAppLog::FileName() const {
  TLogGuard guard(zLock);
  return zName;
}

void TAppLog::SetFileName(const std::string& value) {
  TLogGuard guard(zLock);
  zActive = false;
  const std::string folder = FolderOf(value);
  if (!folder.empty()) {
    std::error_code ignored;  // a folder that cannot be made fails the first save
    std::filesystem::create_directories(folder, ignored);
  }
  std::string name = value;
  if (zUnique) name += platform::formatDateTime("_yyyymmdd", platform::nowLocal());
  zName = ChangeFileExt(name, ".log");
  std::vector<TLogEntry> rename(1);
  rename[0].Kind = TLogEntry::leFileName;
  rename[0].Text = zName;
  Enqueue(rename);
}

TLogAlertEvent TAppLog::AlertEvent() const {
  TLogGuard guard(zLock);
  return zAlertEvent;
}

void TAppLog::SetAlertEvent(TLogAlertEvent handler) {
  TLogGuard guard(zLock);
  zAlertEvent = std::move(handler);
}

// ---- Process-wide log ---------------------------------------------------------------

void qcLogInit() {
  if (!gAppLog) gAppLog = std::make_unique<TAppLog>();
  AppLog = gAppLog.get();
}

void qcLogFinal() {
  AppLog = nullptr;
  gAppLog.reset();
}

std::string LogEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(text.size());
  auto hexByte = [&result](unsigned char code) {
    result += "\\x";
    result += kHex[code >> 4];
    result += kHex[code & 15];
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    auto code = static_cast<unsigned char>(c);
    if (code == 0xC2 && i + 1 < text.size() &&
        (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
      // A C1 control in UTF-8 (U+0080 to U+009F): terminals act on some.
      hexByte(code);
      hexByte(static_cast<unsigned char>(text[++i]));
    } else if (code >= 0x20 && code != 0x7F) {
      result += c;
    } else if (c == '\r') {
      result += "\\r";
    } else if (c == '\n') {
      result += "\\n";
    } else if (c == '\t') {
      result += "\\t";
    } else {
      hexByte(code);
    }
  }
  return result;
}
