// Command-line parser: the input's NUL-separated pieces are the arguments;
// the first byte chooses the switch and value characters.
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "qcCMDline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<std::string> args = fuzz::Split(data, size, '\0');
  std::string first = args.front();
  args.front() = "/opt/Corvina/v8/bin/cvsearch";
  TqcCMDline cmd(args);
  for (const std::string& a : args) {
    (void)cmd.HasSwitch(a);
    (void)cmd.SwitchValue(a, "default");
  }
  for (int i = -1; i <= cmd.ParameterCount(); ++i) (void)cmd.Parameter(i);
  if (first.size() >= 2) {
    cmd.SetSwitchChar(first[0]);
    cmd.SetSwitchValueChar(first[1]);
    cmd.SetIgnoreSwitchCase(first.size() > 2);
    (void)cmd.SwitchValue(first, "");
    (void)cmd.SwitchCMDlineValue(first, first);
  }
  return 0;
}
