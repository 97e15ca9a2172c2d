// Small stand-alone routines on files: the date, size and version checks the
// file upgrade of the server link makes before and after it downloads a file,
// and the modification date the engine keeps of its data file.
//
// None of them raises: failures show only in the result (false, 0 or an
// empty text). Dates are local time at the two-second resolution of a DOS
// file date (1980 to 2107).
//
// Thread-safety: any thread may call any routine.
#pragma once

#include <cstdint>
#include <string>

#include "DateTime.h"

// Sets the file's last-write time to aDT, truncated to its even second. True
// only when the time was set; false, with nothing changed, for a missing file,
// a folder, a read-only file (one that does not open for writing or has no
// write permission bit) or a date outside the DOS range (so the date 0 of a
// missing value never lands on a file).
bool SetFileDT(const std::string& aFileName, TDateTime aDT);

// The size of the first entry matching aFileName, which may hold the
// wildcards "*" and "?" in its last part; 0 when none matches or the first
// match is a folder.
int64_t FileSize64(const std::string& aFileName);

// The file's build version ("8.8j [856]"), the form a folder listing gives;
// empty when the file is missing, unreadable or has no (sound) version
// information.
std::string FileVerText(const std::string& aFileName);

// The file's last-modification time at the two-second resolution; 0 when it
// is missing or a folder.
TDateTime FileDateTime(const std::string& aFileName);
