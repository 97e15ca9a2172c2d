// The search handler in-process (no HTTP) on a catalogue of 100 000
// programmes: the sample catalogue's records repeated with fresh ids, or the
// catalogue file CATALOGUE names (for example one of scripts/gencatalogue.py,
// as bench/run searches it).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "QX8_ClickView_DM.h"
#include "qcXMLutils.h"

namespace {

// Size of the synthetic catalogue. It is not used when CATALOGUE names a file.
constexpr int kRecords = 100000;

// The module is built on the first call and kept in a function-local static, so every benchmark
// shares one catalogue. WaitForIndex runs before it is returned, so no timing includes index
// building.
TDMcv& Module() {
  static std::unique_ptr<TDMcv> module = [] {
    qcXMLutilsInit();
    auto m = std::make_unique<TDMcv>();
    m->zIDbase = 2000000;
    m->zDispName = "ClickView";
    EnginePort = 16003;
    // A CATALOGUE file replaces the sample-based catalogue entirely.
    if (const char* file = std::getenv("CATALOGUE")) {
      m->LoadCatalogueFile(file);
      m->WaitForIndex();
      return m;
    }
    TXMLDoc sample = XMLloadFile(SOURCE_DIR "/samples/clickview-sample.xml");
    TXMLDoc big = XMLnewDoc("ClickView");
    pugi::xml_node root = big->document_element();
    int id = 0;
    // Cycles through the sample's records, appending copies until kRecords exist. The inner break
    // stops part way through a pass. ++id renumbers the copies 1 to kRecords, so repeated records
    // stay distinct.
    while (id < kRecords) {
      for (pugi::xml_node record : sample->document_element().children()) {
        if (id == kRecords) break;
        pugi::xml_node copy = root.append_copy(record);
        copy.child("ID").text().set(++id);
      }
    }
    m->LoadCatalogue(big);
    m->WaitForIndex();
    return m;
  }();
  return *module;
}

// Sends a /search request with the F, Q and M parameters straight to the handler, with a fresh
// response each iteration. The last body's size is reported as the counter body_bytes.
void BM_Search(benchmark::State& state, const char* f, const char* q, const char* m) {
  TDMcv& module = Module();
  platform::HttpRequest request;
  request.path = "/search";
  request.params = {{"F", f}, {"Q", q}, {"M", m}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    platform::HttpResponse response;
    module.HTTPsvrCommandGet(request, response);
    bytes = response.bodyText().size();
    benchmark::DoNotOptimize(response.bodyText().data());
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}

// Query text meant to match no title.
BENCHMARK_CAPTURE(BM_Search, title_no_hit, "title", "zzzz", "1")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, title_war_mode1, "title", "war", "1")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, searchable_two_words_mode2, "searchable", "history war", "2")
    ->Unit(benchmark::kMillisecond);
// Empty F with a quoted phrase in Q.
BENCHMARK_CAPTURE(BM_Search, searchable_phrase_mode0, "", "\"the war\"", "0")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, searchable_gallipoli_mode1, "searchable", "gallipoli", "1")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, searchable_gallipoli_war_mode1, "searchable", "gallipoli war", "1")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, searchable_revision_mode1, "searchable", "revision", "1")
    ->Unit(benchmark::kMillisecond);
// Both F and Q are empty.
BENCHMARK_CAPTURE(BM_Search, everything, "", "", "1")->Unit(benchmark::kMillisecond);

}  // namespace
