// The stream's cost over the write system call it makes: File::Write of a 28-byte report line to
// /dev/null against a raw write(2) of the same bytes, in the same run. Also counts the heap
// allocations per Write (the goal is none) with a counting global operator new.
//
// Prints, after Google Benchmark's table, the ratio of the two mean real times per call, taken
// from the medians when repetitions ran. Run: bench/streams_bench [--benchmark_repetitions=N]
#include <cstdio>
#include <memory>
#include <string_view>

#include "bench/support/alloc_count.h"
#include "bench/support/dev_null.h"
#include "bench/support/raw_write.h"
#include "bench/support/summary.h"
#include "benchmark/benchmark.h"
#include "log/file.h"

namespace {

constexpr std::string_view kLine = "Version ...........:  0.0.1\n";
static_assert(kLine.size() == 28);

using stamp::bench::AllocationCount;
using stamp::bench::OpenDevNull;

void BM_RawWrite(benchmark::State& state) { stamp::bench::RawWriteBaseline(state, kLine); }
BENCHMARK(BM_RawWrite);

void BM_FileWrite(benchmark::State& state) {
  const std::unique_ptr<stamp::log::File> file = stamp::log::NewFile(OpenDevNull(), "/dev/null");
  AllocationCount count(state);
  for (auto _ : state) {
    stamp::WriteResult r = file->Write(kLine);
    benchmark::DoNotOptimize(r.n);
  }
}
BENCHMARK(BM_FileWrite);

}  // namespace

int main(int argc, char** argv) {
  return stamp::bench::RunAndSummarize(argc, argv, [](const stamp::bench::SummaryReporter& r) {
    const double raw = r.Ns("BM_RawWrite");
    const double file = r.Ns("BM_FileWrite");
    if (raw > 0 && file > 0) {
      std::printf("File::Write / raw write: %.3f; allocations per File::Write: %.3f\n", file / raw,
                  r.Counter("BM_FileWrite", "allocs_per_call"));
    }
  });
}
