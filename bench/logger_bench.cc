// The logger's cost over the write it makes: Output of a 49-byte message with the standard flags
// (local date and time) to a File over /dev/null against a raw write(2) of the same finished line,
// in the same run. Also counts the heap allocations per line once the logger's buffer has grown and
// the local zone is chosen (the goal is none), with a counting global operator new in this
// executable.
//
// Prints, after Google Benchmark's table, the ratio of the two medians and the allocations per
// line. The local zone is whatever "TZ" names. Run: build/bench/logger_bench
// [--benchmark_repetitions=N]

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
#include "log/logger.h"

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

constexpr std::string_view kMessage = "sql: unknown driver \"sqlite3\" (forgotten import?)";
static_assert(kMessage.size() == 49);

int OpenDevNull() {
  const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror("open /dev/null");
    std::exit(1);  // NOLINT(concurrency-mt-unsafe): before any benchmark thread
  }
  return fd;
}

// Keeps the last line handed to it.
class LastLine final : public stamp::Writer {
 public:
  stamp::WriteResult Write(std::string_view p) override {
    line.assign(p);
    return stamp::WriteResult{static_cast<int64_t>(p.size()), stamp::Error()};
  }
  std::string line;
};

// A finished line as the logger makes it: header, message, newline.
std::string FinishedLine() {
  LastLine last;
  static_cast<void>(stamp::log::New(&last, "", stamp::log::Logger::kStdFlags)->Output(1, kMessage));
  return last.line;
}

// Allocations per iteration of the timed loop, as a counter beside the timings.
class AllocationCount {
 public:
  explicit AllocationCount(benchmark::State& state)
      : state_(state), start_(g_allocations.load(std::memory_order_relaxed)) {}
  ~AllocationCount() {
    const uint64_t n = g_allocations.load(std::memory_order_relaxed) - start_;
    state_.counters["allocs_per_call"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kAvgIterations);
  }
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;

 private:
  benchmark::State& state_;
  const uint64_t start_;
};

void BM_RawWrite(benchmark::State& state) {
  const std::string line = FinishedLine();
  const int fd = OpenDevNull();
  {
    AllocationCount count(state);
    for (auto _ : state) {
      const ssize_t n = write(fd, line.data(), line.size());
      benchmark::DoNotOptimize(n);
    }
  }
  close(fd);
}
BENCHMARK(BM_RawWrite);

void BM_Output(benchmark::State& state) {
  const std::unique_ptr<stamp::log::File> file = stamp::log::NewFile(OpenDevNull(), "/dev/null");
  const std::unique_ptr<stamp::log::Logger> logger =
      stamp::log::New(file.get(), "", stamp::log::Logger::kStdFlags);
  // Warm-up: the first line chooses the local zone and grows the buffer.
  if (logger->Output(1, kMessage)) {
    state.SkipWithError("Output failed");
    return;
  }
  AllocationCount count(state);
  for (auto _ : state) {
    const stamp::Error err = logger->Output(1, kMessage);
    benchmark::DoNotOptimize(err);
  }
}
BENCHMARK(BM_Output);

// Console output as usual, and the median real time and allocation count of each benchmark kept
// for the summary (the median when repetitions ran, else the one run).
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
      const auto it = run.counters.find("allocs_per_call");
      f.allocs = it == run.counters.end() ? 0 : it->second.value;
      f.median = median;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  const std::map<std::string, Figures>& figures() const { return figures_; }

 private:
  std::map<std::string, Figures> figures_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& f = reporter.figures();
  const auto raw = f.find("BM_RawWrite");
  const auto line = f.find("BM_Output");
  if (raw != f.end() && line != f.end() && raw->second.ns > 0) {
    std::printf("Output / raw write: %.3f (goal <= 1.10); allocations per Output: %.3f\n",
                line->second.ns / raw->second.ns, line->second.allocs);
  }
  benchmark::Shutdown();
  return 0;
}
