// Search parameters: the input's lines are F, Q, M and B of a search request
// on a small catalogue; Q also goes through DecodeEntities and SplitWords
// alone.
#include <exception>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "QX8_ClickView_DM.h"
#include "qcXMLutils.h"

namespace {

TDMcv& Module() {
  static TDMcv* module = [] {
    qcXMLutilsInit();
    static TDMcv m;
    m.LoadCatalogue(
        XMLloadDoc("<ClickView><Program><ID>7</ID><Title>War &amp; Peace</Title>"
                   "<Description>A long war story</Description><Subject>History; War</Subject>"
                   "<Publisher>ABC</Publisher><Date>2001</Date></Program>"
                   "<Program><ID>8</ID><Title>\"Quoted\" Title</Title><Subject>Science</Subject>"
                   "</Program></ClickView>"));
    m.zDispName = "ClickView";
    return &m;
  }();
  return *module;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<std::string> lines = fuzz::Split(data, size, '\n');
  lines.resize(4);
  try {
    std::vector<std::string> words;
    TDMcv::SplitWords(TDMcv::DecodeEntities(lines[1]), words);
  } catch (const EInvalidEntity&) {
  }
  platform::HttpRequest request;
  request.method = "GET";
  request.path = "/search";
  request.peerIP = "127.0.0.1";
  request.params = {{"F", lines[0]}, {"Q", lines[1]}, {"M", lines[2]}, {"B", lines[3]}};
  platform::HttpResponse response;
  Module().HTTPsvrCommandGet(request, response);
  return 0;
}
