/*
 * Builds the process-wide command line from main()'s arguments and splits the arguments after the
 * program path into switches, their values and plain parameters. The constructor and each setter
 * call Parse, which rebuilds all three lists from the stored arguments, so the lists follow the
 * current settings. Lookups go through SameName, which folds case only while IgnoreSwitchCase is
 * set.
 */
#include "qcCMDline.h"

#include <memory>
#include <utility>

#include "Text.h"

namespace {
// Owns the object that CMDline points at; CMDline is only a view into it.
std::unique_ptr<TqcCMDline> theCMDline;
}  // namespace

TqcCMDline* CMDline = nullptr;

void qcCMDlineInit(int argc, const char* const* argv) {
  std::vector<std::string> args;
  // Stops at the first null entry even when argc is larger; a null argv gives no arguments and an
  // empty CMD.
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i)
    args.emplace_back(argv[i]);
  theCMDline = std::make_unique<TqcCMDline>(std::move(args));
  // Assigning theCMDline destroys any earlier object, so the global must be re-pointed after the
  // assignment.
  CMDline = theCMDline.get();
}

void qcCMDlineFinal() {
  CMDline = nullptr;
  theCMDline.reset();
}

TqcCMDline::TqcCMDline(std::vector<std::string> Args) {
  if (!Args.empty()) {
    zCMD = std::move(Args.front());
    // Everything after Args[0] is kept for re-parsing when a setting changes.
    zArgs.assign(std::make_move_iterator(Args.begin() + 1), std::make_move_iterator(Args.end()));
  }
  Parse();
}

void TqcCMDline::SetIgnoreSwitchCase(bool Value) {
  zIgnoreCase = Value;
  Parse();
}

void TqcCMDline::SetSwitchChar(char Value) {
  zSwitchChar = Value;
  Parse();
}

void TqcCMDline::SetSwitchValueChar(char Value) {
  zValueChar = Value;
  Parse();
}

void TqcCMDline::Parse() {
  // Cleared first so that re-parsing after a setter does not add to the old results.
  zSwitches.clear();
  zValues.clear();
  zParameters.clear();
  for (const std::string& arg : zArgs) {
    if (arg.empty() || arg[0] != zSwitchChar) {
      zParameters.push_back(arg);
      continue;
    }
    const std::string body = arg.substr(1);
    // Only the first value character splits: "-out=a=b" gives switch "out" with value "a=b", and
    // "-v" gives "v" with an empty value.
    const size_t at = body.find(zValueChar);
    zSwitches.push_back(body.substr(0, at));
    zValues.push_back(at == std::string::npos ? std::string() : body.substr(at + 1));
  }
}

bool TqcCMDline::SameName(std::string_view a, std::string_view b) const {
  return zIgnoreCase ? platform::sameText(a, b) : a == b;
}

bool TqcCMDline::HasSwitch(std::string_view s) const {
  for (const std::string& name : zSwitches)
    if (SameName(name, s)) return true;
  return false;
}

std::string TqcCMDline::SwitchValue(std::string_view s, std::string_view Default) const {
  for (size_t i = 0; i < zSwitches.size(); ++i)
    if (SameName(zSwitches[i], s)) return zValues[i];
  return std::string(Default);
}

std::string TqcCMDline::Parameter(int n) const {
  if (n < 0 || n >= ParameterCount()) return "";
  return zParameters[static_cast<size_t>(n)];
}

std::string TqcCMDline::SwitchCMDlineValue(std::string_view aSwitch,
                                           std::string_view aValue) const {
  // With the default settings, ("log", "x.txt") gives "-log=x.txt".
  std::string r(1, zSwitchChar);
  r.append(aSwitch);
  r += zValueChar;
  r.append(aValue);
  return r;
}
