// Server record: the input (after its first byte) goes to the text setter
// or the XML setter; the record is then written out in both forms.
#include <stdexcept>
#include <string_view>

#include "FuzzSupport.h"
#include "qcXMLutils.h"
#include "qxSvrInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const bool ready = (qcXMLutilsInit(), true);
  (void)ready;
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  TSvrInfo info;
  try {
    if (data[0] & 1)
      info.SetXML(text);
    else
      info.SetText(text);
  } catch (const EXMLError&) {
  } catch (const EConvertError&) {
  }
  (void)info.Text();
  (void)info.XML();
  return 0;
}
