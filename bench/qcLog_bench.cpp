// The cost of one log message as the log grows. With no line limit the file
// is appended to, so a message costs the same after 100 lines as after
// 100000; with the usual limit of 300 lines every message writes the 300
// kept lines again.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "qcLog.h"
#include "qcSystemInfo.h"

namespace {

class TempLog {
 public:
  explicit TempLog(int maxLines) {
    char pattern[] = "/tmp/qclog_bench_XXXXXX";
    folder_ = mkdtemp(pattern);
    qcSystemInfoInit();
    AppState->SetAppMode(amWinService);  // no console echo
    log_.SetFileName(folder_ + "/bench");
    log_.SetMaxLines(maxLines);
    log_.SetLevel(4);
    log_.Open();
  }
  ~TempLog() {
    qcSystemInfoFinal();
    std::filesystem::remove_all(folder_);
  }
  TAppLog& log() { return log_; }

 private:
  std::string folder_;
  TAppLog log_;
};

const std::string kMessage = "Search F=title,notes Q=war game M=2 from 10.0.0.5: 17 hits";

// Argument: lines already in the log before timing starts.
void BM_LogUnlimited(benchmark::State& state) {
  TempLog temp(0);
  for (int64_t i = 0; i < state.range(0); ++i) temp.log().Log(2, kMessage);
  for (auto _ : state) temp.log().Log(2, kMessage);
}
BENCHMARK(BM_LogUnlimited)->Arg(100)->Arg(10000)->Arg(100000);

void BM_LogMaxLines300(benchmark::State& state) {
  TempLog temp(300);
  for (int i = 0; i < 300; ++i) temp.log().Log(2, kMessage);
  for (auto _ : state) temp.log().Log(2, kMessage);
}
BENCHMARK(BM_LogMaxLines300);

}  // namespace
