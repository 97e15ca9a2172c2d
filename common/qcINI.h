// INI settings of both programs. Every read names a default, and a key that
// is not yet in the file is written there with that default before it is
// read, so after one run the file lists every setting the program uses and
// an administrator can find and edit them.
//
// TINI is an INI file object with typed get and put operations; the INI...
// routines open a TINI on a file, do one read or write and release it. Every
// call goes to the file at once (see PrivateProfile.h), so a value one
// program writes is seen by the other program's next read.
//
// Value forms: strings as they are (a line break is stored as a blank),
// integers in decimal, booleans "1" and "0", cardinals as the signed 32-bit
// integer with the same bits, date-times in the C library's current numeric
// locale's float text (its decimal separator), lists as one line with the
// items separated by the character with code 16.
//
// Errors: a write that fails raises EIniFileException "Unable to write to
// <file>", also the write of a default into a file whose encoding cannot be
// decoded (such a file is never replaced); a section or key name the format
// cannot hold raises
// platform::ProfileNameError. Missing or malformed values never raise: the
// reader returns the default (false for the boolean rules).
//
// Thread-safety: a TINI is used by one thread at a time; the routines may be
// called from any thread. Writes are atomic between threads and processes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "DateTime.h"

class EIniFileException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TINI {
 public:
  // Opens the object on FileName; the file need not exist.
  explicit TINI(std::string FileName);

  const std::string& FileName() const { return zFileName; }

  // Not used by the operations below; kept for callers that join lists.
  char ListDelim = ';';

  // True when the key exists, also with an empty value.
  bool ValueExists(const std::string& Section, const std::string& Ident) const;
  // The key's value, or Default when the key is missing. Writes nothing.
  std::string ReadString(const std::string& Section, const std::string& Ident,
                         const std::string& Default) const;
  void WriteString(const std::string& Section, const std::string& Ident, const std::string& Value);

  std::string GetString(const std::string& Section, const std::string& Ident,
                        const std::string& Default);
  int32_t GetInteger(const std::string& Section, const std::string& Ident, int32_t Default);
  uint32_t GetCardinal(const std::string& Section, const std::string& Ident, uint32_t Default);
  void PutCardinal(const std::string& Section, const std::string& Ident, uint32_t Value);
  // True exactly for "1" and "T".
  bool GetBoolean(const std::string& Section, const std::string& Ident, bool Default);
  void PutBoolean(const std::string& Section, const std::string& Ident, bool Value);
  // Never writes: a missing key or a text that does not convert gives Default.
  TDateTime GetDateTime(const std::string& Section, const std::string& Ident, TDateTime Default);
  void PutDateTime(const std::string& Section, const std::string& Ident, TDateTime Value);
  // Replaces TheList by the items of the key (a missing key is written empty).
  // Returns true when the key held a non-empty value.
  bool GetList(const std::string& Section, const std::string& Ident,
               std::vector<std::string>& TheList);
  void PutList(const std::string& Section, const std::string& Ident,
               const std::vector<std::string>& Value);

 private:
  // Writes Default unless the key exists (under one lock with the test).
  void xxWriteDefault(const std::string& Section, const std::string& Ident,
                      const std::string& Default);

  std::string zFileName;
};

std::string INIgetString(const std::string& aFile, const std::string& aSection,
                         const std::string& aKey, const std::string& aDefault);
int32_t INIgetInteger(const std::string& aFile, const std::string& aSection,
                      const std::string& aKey, int32_t aDefault);
// True for "1" and for any value whose first letter is "T" or "t".
bool INIgetBoolean(const std::string& aFile, const std::string& aSection, const std::string& aKey,
                   bool aDefault);
void INIputString(const std::string& aFile, const std::string& aSection, const std::string& aKey,
                  const std::string& aValue);
