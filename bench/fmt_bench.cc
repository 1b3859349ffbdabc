// The line printer's cost over the write it makes: Fprintln of a report line to a File over
// /dev/null against a raw write(2) of the same bytes, in the same run. Also counts the heap
// allocations per call once the printer pool is warm (the goal is none), with a counting global
// operator new in this executable.
//
// Prints, after Google Benchmark's table, the ratio of the two medians and the allocations per
// call. Run: build/bench/fmt_bench [--benchmark_repetitions=N]

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "benchmark/benchmark.h"
#include "log/file.h"
#include "log/fmt.h"

namespace {

std::atomic<uint64_t> g_allocations{0};

}  // namespace

// Every allocation of the process goes through these: the count is what the benchmarks read.
// g++ sees malloc behind new and free behind delete once they are replaced, and warns of a
// mismatch that is not there: both sides are replaced together.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  if (void* p = std::malloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr std::string_view kLabel = "Version ...........: ";
constexpr std::string_view kValue = "0.0.1";
constexpr std::string_view kLine = "Version ...........:  0.0.1\n";

int OpenDevNull() {
  const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror("open /dev/null");
    std::abort();
  }
  return fd;
}

void BM_RawWrite(benchmark::State& state) {
  const int fd = OpenDevNull();
  for (auto _ : state) {
    const ssize_t n = write(fd, kLine.data(), kLine.size());
    benchmark::DoNotOptimize(n);
  }
  close(fd);
}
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
  const uint64_t allocations = g_allocations.load(std::memory_order_relaxed);
  for (auto _ : state) {
    const stamp::WriteResult r = stamp::log::Fprintln(*file, kLabel, kValue);
    benchmark::DoNotOptimize(r.n);
  }
  state.counters["allocs_per_call"] = benchmark::Counter(
      static_cast<double>(g_allocations.load(std::memory_order_relaxed) - allocations),
      benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Fprintln);

// The ratios, from batches of the three kinds of call taken in turn, so that a change in the
// machine's speed during the run (other processes, frequency) weighs on all three alike. Each
// batch is timed by the thread's CPU clock (user and system time), which time spent preempted
// does not reach.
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

void BM_RatioToRawWrite(benchmark::State& state) {
  constexpr int kBatch = 2000;
  const int fd = OpenDevNull();
  const std::unique_ptr<stamp::log::File> file = stamp::log::NewFile(OpenDevNull(), "/dev/null");
  stamp::log::Fprintln(*file, kLabel, kValue);
  Clock::duration raw{}, stream{}, line{};
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      const ssize_t n = write(fd, kLine.data(), kLine.size());
      benchmark::DoNotOptimize(n);
    }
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

// Console output as usual, and the figures for the closing summary: the last (or median, when
// repetitions ran) value of each counter.
class SummaryReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      for (const auto& [name, counter] : run.counters) {
        if (!median && medians_.count(name) != 0) continue;
        counters_[name] = counter.value;
        if (median) medians_.insert(name);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  double Get(const std::string& name) const {
    const auto it = counters_.find(name);
    return it == counters_.end() ? -1 : it->second;
  }

 private:
  std::map<std::string, double> counters_;
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf(
      "Fprintln / raw write: %.3f (goal at most 1.05); File::Write / raw write: %.3f; "
      "allocations per Fprintln: %.3f\n",
      reporter.Get("fprintln_ratio"), reporter.Get("file_ratio"), reporter.Get("allocs_per_call"));
  benchmark::Shutdown();
  return 0;
}
