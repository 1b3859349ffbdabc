// The stream's cost over the write system call it makes: File::Write of a 28-byte report line to
// /dev/null against a raw write(2) of the same bytes, in the same run. Also counts the heap
// allocations per Write (the goal is none) with a counting global operator new.
//
// Prints, after Google Benchmark's table, the ratio of the two mean real times per call, taken
// from the medians when repetitions ran. Run: bench/streams_bench [--benchmark_repetitions=N]
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "benchmark/benchmark.h"
#include "log/file.h"

namespace {
std::atomic<uint64_t> g_allocations{0};
}  // namespace

// g++ sees malloc behind new and free behind delete and warns of a mismatch; both are replaced.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr std::string_view kLine = "Version ...........:  0.0.1\n";
static_assert(kLine.size() == 28);

int OpenDevNull() { return open("/dev/null", O_WRONLY | O_CLOEXEC); }

void CountAllocations(benchmark::State& state, uint64_t start) {
  state.counters["allocs_per_call"] = benchmark::Counter(
      static_cast<double>(g_allocations.load() - start), benchmark::Counter::kAvgIterations);
}

void BM_RawWrite(benchmark::State& state) {
  const int fd = OpenDevNull();
  if (fd < 0) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  const uint64_t start = g_allocations.load();
  for (auto _ : state) {
    ssize_t n = write(fd, kLine.data(), kLine.size());
    benchmark::DoNotOptimize(n);
  }
  CountAllocations(state, start);
  close(fd);
}
BENCHMARK(BM_RawWrite);

void BM_FileWrite(benchmark::State& state) {
  const int fd = OpenDevNull();
  if (fd < 0) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  const std::unique_ptr<stamp::log::File> file = stamp::log::NewFile(fd, "/dev/null");
  const uint64_t start = g_allocations.load();
  for (auto _ : state) {
    stamp::WriteResult r = file->Write(kLine);
    benchmark::DoNotOptimize(r.n);
  }
  CountAllocations(state, start);
}
BENCHMARK(BM_FileWrite);

// The console table as usual; keeps each benchmark's time per call and allocations per call,
// the median's when repetitions ran.
class SummaryReporter final : public benchmark::ConsoleReporter {
 public:
  struct Figures {
    double ns = 0;
    double allocs = 0;
    bool median = false;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      Figures& f = figures_[run.run_name.function_name];
      if (f.median && !median) continue;
      f.ns = run.GetAdjustedRealTime();
      auto it = run.counters.find("allocs_per_call");
      f.allocs = it == run.counters.end() ? 0 : it->second.value;
      f.median = median;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  std::map<std::string, Figures> figures_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto raw = reporter.figures_.find("BM_RawWrite");
  const auto file = reporter.figures_.find("BM_FileWrite");
  if (raw != reporter.figures_.end() && file != reporter.figures_.end() && raw->second.ns > 0) {
    std::printf("File::Write / raw write: %.3f; allocations per File::Write: %.3f\n",
                file->second.ns / raw->second.ns, file->second.allocs);
  }
  benchmark::Shutdown();
  return 0;
}
