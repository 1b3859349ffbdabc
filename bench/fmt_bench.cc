// The line printer's cost over the write it makes: Fprintln of a report line to a File over
// /dev/null against a raw write(2) of the same bytes, in the same run. Also counts the heap
// allocations per call once the printer pool is warm (the goal is none), with a counting global
// operator new in this executable.
//
// Prints, after Google Benchmark's table, the two ratios of BM_RatioToRawWrite and the allocations
// per call. Run: build/bench/fmt_bench [--benchmark_repetitions=N]

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string_view>

#include "bench/support/alloc_count.h"
#include "bench/support/dev_null.h"
#include "bench/support/raw_write.h"
#include "bench/support/summary.h"
#include "benchmark/benchmark.h"
#include "log/file.h"
#include "log/fmt.h"

namespace {

constexpr std::string_view kLabel = "Version ...........: ";
constexpr std::string_view kValue = "0.0.1";
constexpr std::string_view kLine = "Version ...........:  0.0.1\n";

using stamp::bench::OpenDevNull;
using stamp::bench::RawWrite;

void BM_RawWrite(benchmark::State& state) { stamp::bench::RawWriteBaseline(state, kLine); }
BENCHMARK(BM_RawWrite);

// The stream alone, to tell its share of the cost from the printer's.
void BM_FileWrite(benchmark::State& state) {
  const std::unique_ptr<stamp::log::File> file = stamp::log::NewFile(OpenDevNull(), "/dev/null");
  for (auto _ : state) {
    const stamp::WriteResult r = file->Write(kLine);
    benchmark::DoNotOptimize(r.n);
  }
}
BENCHMARK(BM_FileWrite);

void BM_Fprintln(benchmark::State& state) {
  const std::unique_ptr<stamp::log::File> file = stamp::log::NewFile(OpenDevNull(), "/dev/null");
  // Warm-up: the first call makes the pooled printer and its buffer.
  if (stamp::log::Fprintln(*file, kLabel, kValue).n != static_cast<int64_t>(kLine.size())) {
    state.SkipWithError("Fprintln wrote a line of the wrong length");
    return;
  }
  const stamp::bench::AllocationCount count(state);
  for (auto _ : state) {
    const stamp::WriteResult r = stamp::log::Fprintln(*file, kLabel, kValue);
    benchmark::DoNotOptimize(r.n);
  }
}
BENCHMARK(BM_Fprintln);

// The calling thread's CPU time, as a std::chrono clock.
struct Clock {
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<Clock>;
  static time_point now() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
  }
};

// The ratios, from batches of the three kinds of call taken in turn, so that a change in the
// machine's speed during the run (other processes, frequency) weighs on all three alike. Each
// batch is timed by the thread's CPU clock (user and system time), which time spent preempted
// does not reach.
void BM_RatioToRawWrite(benchmark::State& state) {
  constexpr int kBatch = 2000;
  const int fd = OpenDevNull();
  const std::unique_ptr<stamp::log::File> file = stamp::log::NewFile(OpenDevNull(), "/dev/null");
  stamp::log::Fprintln(*file, kLabel, kValue);
  Clock::duration raw{}, stream{}, line{};
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) RawWrite(fd, kLine);
    const Clock::time_point t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      const stamp::WriteResult r = file->Write(kLine);
      benchmark::DoNotOptimize(r.n);
    }
    const Clock::time_point t2 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      const stamp::WriteResult r = stamp::log::Fprintln(*file, kLabel, kValue);
      benchmark::DoNotOptimize(r.n);
    }
    const Clock::time_point t3 = Clock::now();
    raw += t1 - t0;
    stream += t2 - t1;
    line += t3 - t2;
  }
  close(fd);
  const auto ratio = [&](Clock::duration d) {
    return static_cast<double>(d.count()) / static_cast<double>(raw.count());
  };
  state.counters["file_ratio"] = ratio(stream);
  state.counters["fprintln_ratio"] = ratio(line);
}
BENCHMARK(BM_RatioToRawWrite);

}  // namespace

int main(int argc, char** argv) {
  return stamp::bench::RunAndSummarize(argc, argv, [](const stamp::bench::SummaryReporter& r) {
    std::printf(
        "Fprintln / raw write: %.3f (goal at most 1.05); File::Write / raw write: %.3f; "
        "allocations per Fprintln: %.3f\n",
        r.Counter("BM_RatioToRawWrite", "fprintln_ratio", -1),
        r.Counter("BM_RatioToRawWrite", "file_ratio", -1),
        r.Counter("BM_Fprintln", "allocs_per_call", -1));
  });
}
