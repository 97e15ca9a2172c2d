// INI layer: the input is the INI file. Values are read through the typed
// getters (which also write missing keys back) and one value is written.
#include <exception>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "PrivateProfile.h"
#include "qcINI.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string file = fuzz::WriteInput(data, size, "settings.ini");
  try {
    TINI ini(file);
    (void)ini.GetString("Settings", "DataFile", "");
    (void)ini.GetInteger("Settings", "Port", 16001);
    (void)ini.GetCardinal("Settings", "ID", 3);
    (void)ini.GetBoolean("Settings", "Enabled", false);
    (void)ini.GetDateTime("Settings", "DT", 0);
    std::vector<std::string> list;
    (void)ini.GetList("Settings", "List", list);
    (void)ini.ValueExists("Other", "Key");
    ini.WriteString("Settings", "Written", "value");
    (void)platform::readProfileString(file, "Settings", "Written");
  } catch (const EIniFileException&) {
  }
  return 0;
}
