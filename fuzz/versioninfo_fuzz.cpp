// Version information: the input is an executable file (Windows image or
// ELF) whose version block is read and queried; the input is also queried
// as a version block itself.
#include <string>

#include "FuzzSupport.h"
#include "VersionResource.h"
#include "qcVersionInfo.h"

namespace {

void Query(const platform::VersionBlock& block) {
  (void)block.wellFormed();
  (void)block.queryValue("\\");
  (void)block.queryValue("\\VarFileInfo\\Translation");
  (void)block.queryText("\\StringFileInfo\\0C0904E4\\FileVersion");
  (void)block.queryText("\\StringFileInfo\\040904B0\\ProductName");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Query(platform::VersionBlock(std::vector<uint8_t>(data, data + size)));
  std::string file = fuzz::WriteInput(data, size, "program.exe");
  if (auto bytes = platform::readVersionResource(file)) Query(platform::VersionBlock(*bytes));
  try {
    TVersionInfo info(file);
  } catch (const EVersionInfo&) {
  }
  return 0;
}
