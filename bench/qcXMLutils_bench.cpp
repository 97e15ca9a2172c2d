// Costs of the XML value routines on documents of search-result size: building
// a result document value by value, printing it, and reading record values.
#include <benchmark/benchmark.h>

#include <string>

#include "qcXMLutils.h"

namespace {

// The ten value names each built record gets, so a record holds ten child values besides its id
// attribute.
const char* const kFields[] = {"Title",    "Publisher", "PubDate", "Notes", "Extent",
                               "Subtitle", "URL",       "Subject", "ID",    "Call"};

// A document with `records` children of ten values each, as a search builds it.
TXMLDoc buildResults(int records) {
  TXMLDoc doc = XMLnewDoc("root");
  pugi::xml_node root = doc->document_element();
  for (int i = 0; i < records; ++i) {
    // The value text contains "&", so printing the document has to escape it.
    pugi::xml_node resource = root.append_child("resource");
    XMLsetAttr(resource, "id", i);
    for (const char* field : kFields)
      XMLsetValue(resource, field, "Programme " + std::to_string(i) + " & its " + field);
  }
  // The count attribute is set once after all records, on the root rather than on a record.
  XMLsetAttr(root, "count", records);
  return doc;
}

// Scoped initialisation of the XML utilities for the length of one benchmark function, so the
// value routines have their lock.
struct Lock {
  Lock() { qcXMLutilsInit(); }
  ~Lock() { qcXMLutilsFinal(); }
};

void BM_BuildResults(benchmark::State& state) {
  Lock lock;
  for (auto _ : state) benchmark::DoNotOptimize(buildResults(static_cast<int>(state.range(0))));
  // Eleven items per record: the id attribute and the ten values. The root's count attribute is
  // not counted.
  state.SetItemsProcessed(state.iterations() * state.range(0) * 11);
}
BENCHMARK(BM_BuildResults)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_DocText(benchmark::State& state) {
  Lock lock;
  // The document is built once outside the timed loop, so only printing is timed. bytes keeps the
  // last text's length for the throughput figure.
  TXMLDoc doc = buildResults(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = XMLdocText(doc);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_DocText)->Arg(1000)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);

void BM_ReadValues(benchmark::State& state) {
  Lock lock;
  TXMLDoc doc = buildResults(1000);
  // Gives the first record an integer value to read, since built records hold only text.
  XMLsetValue(doc->document_element().first_child(), "Year", 1965);
  pugi::xml_node record = doc->document_element().first_child();
  for (auto _ : state) {
    // The names are spelled in another case than the stored "Subject" and "Year".
    benchmark::DoNotOptimize(XMLgetValue(record, "subject", ""));
    benchmark::DoNotOptimize(XMLgetValue(record, "YEAR", 0));
    benchmark::DoNotOptimize(XMLgetAttr(record, "id", 0));
  }
  state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(BM_ReadValues);

}  // namespace
