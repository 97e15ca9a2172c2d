// Catalogue loading: the input is the data file, bytes as they come (the
// seeds carry byte-order marks and none); a catalogue that loads is searched.
#include <exception>

#include "FuzzSupport.h"
#include "QX8_ClickView_DM.h"
#include "qcXMLutils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const bool ready = (qcXMLutilsInit(), true);
  (void)ready;
  std::string file = fuzz::WriteInput(data, size, "catalogue.xml");
  TDMcv module;
  try {
    module.LoadCatalogueFile(file);
  } catch (const EXMLError&) {
    return 0;
  }
  platform::HttpRequest request;
  request.method = "GET";
  request.path = "/search";
  request.params = {{"F", "title,subject,notes"}, {"Q", "a"}, {"M", "2"}};
  platform::HttpResponse response;
  module.HTTPsvrCommandGet(request, response);
  return 0;
}
