// AusMARC import: the input is the authority text file; the thesaurus it
// gives is searched.
#include "FuzzSupport.h"
#include "qcXMLutils.h"
#include "qxSubjectList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const bool ready = (qcXMLutilsInit(), true);
  (void)ready;
  std::string file = fuzz::WriteInput(data, size, "authority.txt");
  TSubjectList list("Subjects");
  list.LoadFromAusMARC(file);
  TXMLDoc results = XMLnewDoc("Results");
  list.Search("A", results->document_element(), 50);
  return 0;
}
