// The application log: one text file that each program keeps through the
// process-wide TAppLog AppLog. A message is written while the log is open and
// its alert level is at or below Level (0 failure, framed by rules of "=";
// 1 important, framed by rules of "-"; 2 information; 3 detail). A separate
// trace channel, switched at run time, writes nested ">>>"/"<<<" lines with
// elapsed milliseconds whatever the level and the open state say.
//
// The log keeps its lines in memory (only the newest MaxLines when that is
// above 0) and after every message the file holds exactly the kept lines:
// each line "yyyy mm dd hh:nn:ss.zzz  text" (rules carry no stamp) followed by
// CR LF. A run never reads an old log: its first save replaces the file. The
// file is kept open and new lines are appended while nothing else changed it;
// it is written whole again when lines were trimmed, after Clear, after a new
// FileName, after a failed save, or when someone else changed the file. Every
// line is echoed on the console in console mode (qcConsoleUtils).
//
// Ownership: qcLogInit() creates AppLog, qcLogFinal() frees it; AppLog is a
// plain observer pointer, null outside that span.
//
// Thread-safety: any thread may log. Every operation holds the write side of
// the log's re-entrant lock for its whole duration, so the lines of one
// message never interleave with another's and one thread at a time writes the
// file; the alert handler runs under that lock and may log again. The trace
// stack is one per process: scopes opened on different threads nest into one
// another in the order they happen.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "OutputFile.h"
#include "RWLock.h"

// Called once per written line with its level and its text (without stamp).
using TLogAlertEvent = std::function<void(int level, const std::string& msg)>;

// One open trace scope.
struct TAppLogNode {
  std::chrono::steady_clock::time_point DT;  // when the scope was entered
  std::string Name;                          // the text given to TraceInto
  std::int32_t Level;                        // nesting level, 0 for the outermost
};

class TAppLog {
 public:
  // Inactive, Level 9, no line limit, file "<machine root>/Log.Log".
  TAppLog();
  TAppLog(const TAppLog&) = delete;
  TAppLog& operator=(const TAppLog&) = delete;

  // Writes txt when the log is open and AlertLevel is not above Level. Pieces
  // of txt separated by the character 19 become lines of their own; a piece
  // starting with a double quote is a quoted string ("" inside stands for ").
  // A failure to save the file throws platform::OSError; the message stays
  // among the kept lines and reaches the file with the next successful save.
  void Log(std::uint16_t AlertLevel, const std::string& txt);
  // Writes a dump of txt through Log, 16 characters a line, each character as
  // itself (control characters as "."), its code right-aligned in 4 columns
  // and 3 blanks. Characters are UTF-8 code points; a byte that is not part of
  // one counts as a character of its own with the byte's value.
  void LogBin(std::uint16_t AlertLevel, const std::string& txt);

  void Open();
  void Resume() { Open(); }
  void Close();
  void Pause() { Close(); }
  // Deletes the log file; the kept lines stay and reappear at the next save.
  void Clear();

  void SingleLine();  // a rule of 60 "-" at level 1
  void DoubleLine();  // a rule of 60 "=" at level 1
  // Writes "~ " + txt at level 1 whatever Level and the open state say.
  void Debug(const std::string& txt);

  // The trace channel. TraceInto, TraceOutOf and Trace do nothing while
  // Tracing is off; their lines are written at level 99 whatever Level and the
  // open state say, and a failed save throws as Log does.
  void TraceOn() { zTracing = true; }
  void TraceOff() { zTracing = false; }
  // Writes ">>> method", indented by the nesting level, and opens a scope.
  void TraceInto(const std::string& method);
  // Closes the innermost scope writing "<<< name {elapsed ms}"; nothing
  // without an open scope. Never throws.
  void TraceOutOf();
  // Writes txt inside the innermost scope, four blanks further in.
  void Trace(const std::string& txt);

  std::int32_t MaxLines() const;
  void SetMaxLines(std::int32_t value);
  bool Unique() const;
  void SetUnique(bool value);
  bool OverWrite() const;
  void SetOverWrite(bool value);
  std::uint16_t Level() const;
  // Values of 10 or more are ignored.
  void SetLevel(std::uint16_t value);
  std::string FileName() const;
  // Closes the log (silent until Open), creates the folder of value with its
  // parents, adds "_yyyymmdd" of today when Unique, and replaces the extension
  // with ".log" (so a name that had one loses the date again).
  void SetFileName(const std::string& value);
  TLogAlertEvent AlertEvent() const;
  void SetAlertEvent(TLogAlertEvent handler);
  bool Tracing() const { return zTracing; }
  void SetTracing(bool value) { zTracing = value; }

 private:
  void LogWrite(int level, const std::string& text);
  void WritePieces(int level, const std::vector<std::string>& pieces);
  bool Passes(std::uint16_t AlertLevel) const { return zActive && AlertLevel <= zLevel; }
  std::string TraceIndent(std::int32_t n) const;  // n >= 0
  void TrimToMaxLines();
  void ForgetFile();
  void Save();
  void SaveWhole();
  void SaveAppended();

  std::deque<std::string> zLog;  // the kept lines, oldest first, without CR LF
  std::int32_t zMaxLines = 0;
  bool zUnique = false;
  bool zOverWrite = true;
  std::string zName;
  std::uint16_t zLevel = 9;
  bool zActive = false;
  TLogAlertEvent zAlertEvent;
  mutable platform::RWLock zLock;
  std::vector<TAppLogNode> zTraceStack;
  std::atomic<bool> zTracing{false};
  std::int32_t zTraceIndent = 2;

  // What the file holds: the oldest fLinesOnDisk kept lines, fBytesOnDisk
  // bytes, unless fWriteWhole says it must be written whole at the next save.
  platform::OutputFile fFile;
  std::size_t fLinesOnDisk = 0;
  std::uint64_t fBytesOnDisk = 0;
  bool fWriteWhole = true;
};

extern TAppLog* AppLog;

// Outside text made safe for one log line: CR, LF, TAB and every other
// control character (codes 0-31 and 127, the piece separator 19 among them)
// become "\r", "\n", "\t" or "\xHH", so text from a request can neither
// end the line nor start one that looks like the log's own. Other bytes,
// UTF-8 included, pass unchanged.
std::string LogEscape(std::string_view text);

// Creates AppLog (when it does not exist). Safe to call again after qcLogFinal().
void qcLogInit();
// Frees AppLog.
void qcLogFinal();
