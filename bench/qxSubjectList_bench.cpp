// The cost of building a thesaurus: importing an AusMARC file of N records
// (each a heading, a see term and a broader term) and loading the saved
// thesaurus file. Both should grow in proportion to N.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "qcXMLutils.h"
#include "qxSubjectList.h"

namespace {

class TempFiles {
 public:
  explicit TempFiles(int records) {
    char pattern[] = "/tmp/qxsubjects_bench_XXXXXX";
    folder_ = mkdtemp(pattern);
    std::ofstream out(auth());
    for (int i = 0; i < records; ++i)
      out << "001    " << i << "\n150  0aHeading " << i << "\n450  0aSee term " << i
          << "\n550  0wg\n550  0aHeading " << (i * 7919) % records << "\n";
  }
  ~TempFiles() { std::filesystem::remove_all(folder_); }
  std::string auth() const { return folder_ + "/auth.txt"; }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};

void BM_ImportAusMARC(benchmark::State& state) {
  qcXMLutilsInit();
  TempFiles files(static_cast<int>(state.range(0)));
  TSubjectList list("SCIS");
  for (auto _ : state) list.LoadFromAusMARC(files.auth());
  state.SetItemsProcessed(state.iterations() * state.range(0));
  qcXMLutilsFinal();
}
BENCHMARK(BM_ImportAusMARC)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);

void BM_LoadFromFile(benchmark::State& state) {
  qcXMLutilsInit();
  TempFiles files(static_cast<int>(state.range(0)));
  TSubjectList list("SCIS");
  list.LoadFromAusMARC(files.auth());
  list.SaveToFile(files.folder());
  for (auto _ : state) list.LoadFromFile(files.folder());
  state.SetItemsProcessed(state.iterations() * state.range(0));
  qcXMLutilsFinal();
}
BENCHMARK(BM_LoadFromFile)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);

}  // namespace
