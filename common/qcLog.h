// The application log: one text file that each program keeps through the
// process-wide TAppLog AppLog. A message is written while the log is open and
// its alert level is at or below Level (0 failure, framed by rules of "=";
// 1 important, framed by rules of "-"; 2 information; 3 detail). A separate
// trace channel, switched at run time, writes nested ">>>"/"<<<" lines with
// elapsed milliseconds whatever the level and the open state say.
//
// The log keeps its lines in memory (only the newest MaxLines when that is
// above 0) and the file holds exactly the kept lines: each line
// "yyyy mm dd hh:nn:ss.zzz  text" (rules carry no stamp) followed by CR LF. A
// run never reads an old log: its first save replaces the file. Every line is
// echoed on the console in console mode (qcConsoleUtils); in service mode the
// lines of levels 0 and 1 go to standard output, the service manager's journal.
//
// The file is written by a writer thread that the log owns, so that a
// message costs its caller only the formatting of its lines: the writer saves
// all lines queued since its last save in one go (at most one save every two
// milliseconds while messages keep coming), echoes them on the console in
// their order, and after every save the file holds exactly the kept lines up
// to the newest saved. It appends while nothing else changed the file and
// writes it whole when lines were trimmed, after Clear, after a new FileName,
// after a failed save, or when someone else changed the file. Flush() waits
// until the file holds every line logged before it; Clear and the destructor
// wait too. A crash loses at most the last few milliseconds of lines.
//
// Ownership: qcLogInit() creates AppLog, qcLogFinal() frees it (saving what
// is queued first); AppLog is a plain observer pointer, null outside that
// span.
//
// Thread-safety: any thread may log. Every operation holds the log's
// re-entrant lock (one holder at a time: each operation only reads or writes
// a few fields) while it forms and queues its lines, so the lines
// of one message never interleave with another's and the file gets them in
// the order they were logged; the alert handler runs under that lock and may
// log again. The writer thread never takes that lock, so Flush and Clear may
// be called from anywhere, the alert handler included. The trace stack is one
// per process: scopes opened on different threads nest into one another in
// the order they happen.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "OutputFile.h"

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
  // Inactive, Level 9, no line limit, file "<machine root>/Log.Log"; starts
  // the writer thread.
  TAppLog();
  TAppLog(const TAppLog&) = delete;
  TAppLog& operator=(const TAppLog&) = delete;
  // Saves what is queued (a failure is dropped) and ends the writer thread.
  ~TAppLog();

  // Writes txt when the log is open and AlertLevel is not above Level. Pieces
  // of txt separated by the character 19 become lines of their own; a piece
  // starting with a double quote is a quoted string ("" inside stands for ").
  // A save that failed since the last writing call is raised here once, as
  // platform::OSError, after the message was queued: the lines of a failed
  // save stay among the kept lines and reach the file with the next
  // successful save. The same holds for LogBin, Debug, TraceInto and Trace.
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
  // Deletes the log file once the lines queued before are saved; the kept
  // lines stay and reappear at the next save.
  void Clear();
  // Returns once the file holds every line logged before the call and their
  // echo is on the console; a save that failed is tried again. Throws the
  // failure as platform::OSError when the file could not be saved; a failure
  // raised here is not raised again by the next writing call.
  void Flush();

  void SingleLine();  // a rule of 60 "-" at level 1
  void DoubleLine();  // a rule of 60 "=" at level 1
  // Writes "~ " + txt at level 1 whatever Level and the open state say.
  void Debug(const std::string& txt);

  // The trace channel. TraceInto, TraceOutOf and Trace do nothing while
  // Tracing is off; their lines are written at level 99 whatever Level and the
  // open state say, and a failed save is raised as Log raises it.
  void TraceOn() { zTracing = true; }
  void TraceOff() { zTracing = false; }
  // Writes ">>> method", indented by the nesting level, and opens a scope
  // (none when it throws).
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
  // with ".log" (so a name that had one loses the date again). Lines queued
  // before are saved into the previous file.
  void SetFileName(const std::string& value);
  TLogAlertEvent AlertEvent() const;
  void SetAlertEvent(TLogAlertEvent handler);
  bool Tracing() const { return zTracing; }
  void SetTracing(bool value) { zTracing = value; }

 private:
  // One step for the writer, in the order the callers made them.
  struct TLogEntry {
    enum TKind : std::uint8_t { leLine, leFileName, leClear };
    TKind Kind = leLine;
    std::string Text;                          // the line as kept, or the new file name
    std::size_t EchoFrom = std::string::npos;  // a line's console echo is Text from here on
    std::int32_t MaxLines = 0;  // after the line, the kept lines are cut to this when above 0
  };

  void LogWrite(int level, const std::string& text);
  void WritePieces(int level, const std::vector<std::string>& pieces);
  bool Passes(std::uint16_t AlertLevel) const { return zActive && AlertLevel <= zLevel; }
  std::string TraceIndent(std::int32_t n) const;  // n >= 0
  void RaiseFailure();  // throws a failed save no writing call has raised yet

  // The queue between the callers and the writer.
  void Enqueue(std::vector<TLogEntry>& entries);  // moves the entries out
  void WaitForPass();  // returns once a pass that began after the call is done

  // The writer thread and what only it touches.
  void WriterLoop();
  void WriteBatch(std::vector<TLogEntry>& batch);
  void AddKeptLine(std::string&& line, std::int32_t maxLines);
  void ForgetFile();
  void Save();
  void SaveWhole();
  void SaveAppended();

  // Guarded by zLock.
  std::int32_t zMaxLines = 0;
  bool zUnique = false;
  bool zOverWrite = true;
  std::string zName;
  std::uint16_t zLevel = 9;
  bool zActive = false;
  TLogAlertEvent zAlertEvent;
  mutable std::recursive_mutex zLock;
  std::vector<TAppLogNode> zTraceStack;
  std::atomic<bool> zTracing{false};
  std::int32_t zTraceIndent = 2;

  // Guarded by fQueueMutex: the entries the writer has not taken yet, the
  // passes of the writer (a pass takes the whole queue, echoes its lines and
  // saves), and how the last pass that saved went.
  std::mutex fQueueMutex;
  std::condition_variable fWake;  // the writer waits here for work
  std::condition_variable fDone;  // Flush and Clear wait here
  std::vector<TLogEntry> fQueue;
  std::uint64_t fPassesBegun = 0;
  std::uint64_t fPassesDone = 0;
  bool fPassWanted = false;  // a waiter wants a pass now, queued lines or not
  bool fStop = false;
  std::exception_ptr fFailure;    // of the last pass; null when it saved or had nothing to save
  bool fFailureUnraised = false;  // no writing call has raised fFailure yet

  // The writer's own: the kept lines, oldest first, without CR LF, and what
  // the file holds: the oldest fLinesOnDisk kept lines, fBytesOnDisk bytes,
  // unless fWriteWhole says it must be written whole at the next save.
  std::deque<std::string> zLog;
  std::string fName;
  bool fUnsaved = false;  // kept lines the file does not hold yet
  platform::OutputFile fFile;
  std::size_t fLinesOnDisk = 0;
  std::uint64_t fBytesOnDisk = 0;
  bool fWriteWhole = true;
  std::thread fWriter;  // last: starts once everything above exists
};

extern TAppLog* AppLog;

// Outside text made safe for one log line: CR, LF, TAB and every other
// control character (codes 0-31 and 127, the piece separator 19 among them,
// and the C1 controls U+0080-U+009F in their UTF-8 form) become "\r", "\n",
// "\t" or "\xHH" per byte, so text from a request can neither end the line,
// nor start one that looks like the log's own, nor drive the terminal that
// shows the console. Other bytes, UTF-8 included, pass unchanged.
std::string LogEscape(std::string_view text);

// Creates AppLog (when it does not exist). Safe to call again after qcLogFinal().
void qcLogInit();
// Frees AppLog.
void qcLogFinal();
