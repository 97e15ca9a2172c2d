// Folder listing from the library server: the input is the listing's XML,
// read into a folder record, written back and sorted.
#include "FuzzSupport.h"
#include "qcFolderInfo.h"
#include "qcXMLutils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const bool ready = (qcXMLutilsInit(), true);
  (void)ready;
  TXMLDoc doc;
  try {
    doc = XMLloadDoc(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const EXMLError&) {
    return 0;
  }
  TFolderInfo folder;
  folder.ReadFromXMLnode(doc->document_element());
  TXMLDoc out = XMLnewDoc("Folder");
  folder.WriteToXMLnode(out->document_element());
  return 0;
}
