// The program's command line split into switches (arguments that start with
// the switch character), their values (the text after the first value
// character inside a switch) and plain parameters, with optional case folding
// of switch names. The process-wide CMDline is created by qcCMDlineInit() from
// the arguments as main() receives them and freed by qcCMDlineFinal().
//
// Thread-safety: configured and read on the main thread during start-up; the
// setters parse again and must not run while another thread reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class TqcCMDline {
 public:
  // Args[0] is the program's own path, the rest its arguments. Parses with
  // switch character "-", value character "=" and case folding on.
  explicit TqcCMDline(std::vector<std::string> Args);

  const std::string& CMD() const { return zCMD; }

  bool IgnoreSwitchCase() const { return zIgnoreCase; }
  char SwitchChar() const { return zSwitchChar; }
  char SwitchValueChar() const { return zValueChar; }
  // Each setter stores the new setting and parses the arguments again.
  void SetIgnoreSwitchCase(bool Value);
  void SetSwitchChar(char Value);
  void SetSwitchValueChar(char Value);

  // Whether a switch of that name was given (ASCII case folded when
  // IgnoreSwitchCase is set).
  bool HasSwitch(std::string_view s) const;
  // The value of the first switch of that name; empty for a switch given
  // without a value; Default when no such switch was given.
  std::string SwitchValue(std::string_view s, std::string_view Default) const;
  // The 0-based n-th parameter; empty when out of range.
  std::string Parameter(int n) const;
  int ParameterCount() const { return static_cast<int>(zParameters.size()); }
  int SwitchCount() const { return static_cast<int>(zSwitches.size()); }

  // SwitchChar + aSwitch + SwitchValueChar + aValue, for another command line.
  std::string SwitchCMDlineValue(std::string_view aSwitch, std::string_view aValue) const;

 private:
  void Parse();
  bool SameName(std::string_view a, std::string_view b) const;

  std::vector<std::string> zArgs;  // the arguments after the program path
  std::string zCMD;
  bool zIgnoreCase = true;
  char zSwitchChar = '-';
  char zValueChar = '=';
  std::vector<std::string> zSwitches;  // names as typed
  std::vector<std::string> zValues;    // same index as zSwitches
  std::vector<std::string> zParameters;
};

extern TqcCMDline* CMDline;

// Creates CMDline from main()'s arguments (replacing any earlier one).
void qcCMDlineInit(int argc, const char* const* argv);
void qcCMDlineFinal();
