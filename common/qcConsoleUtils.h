// The console echo: text written to standard output while the program runs
// as a console program (AppState's mode amWinConsole), and nowhere otherwise.
// The log echoes every line through it; the engine writes its prompts here.
//
// Thread-safety: any thread may write. Reads AppState, which must outlive
// the calls (it may be absent, and then nothing is written).
#pragma once

#include <string>

// In console mode writes text to standard output and flushes it; in any other
// mode does nothing. An output failure throws platform::OSError.
void ConsoleWrite(const std::string& text);
// ConsoleWrite of text followed by CR LF, in one write.
void ConsoleWriteLn(const std::string& text);
// Whether ConsoleWrite writes at this moment (console mode). The log decides
// each line's echo with it when the line is logged.
bool ConsoleActive();

// True in service mode, where the standard output, if anything, is the
// service manager's journal.
bool ServiceModeActive();
