// The logger's cost over the write it makes: Output of a 49-byte message with the standard flags
// (local date and time) to a File over /dev/null against a raw write(2) of the same finished line,
// in the same run. Also counts the heap allocations per line once the logger's buffer has grown and
// the local zone is chosen (the goal is none), with a counting global operator new in this
// executable.
//
// Prints, after Google Benchmark's table, the ratio of the two medians and the allocations per
// line. The local zone is whatever "TZ" names. Run: build/bench/logger_bench
// [--benchmark_repetitions=N]

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "bench/support/alloc_count.h"
#include "bench/support/dev_null.h"
#include "bench/support/raw_write.h"
#include "bench/support/summary.h"
#include "benchmark/benchmark.h"
#include "log/file.h"
#include "log/logger.h"

namespace {

constexpr std::string_view kMessage = "sql: unknown driver \"sqlite3\" (forgotten import?)";
static_assert(kMessage.size() == 49);

using stamp::bench::AllocationCount;
using stamp::bench::OpenDevNull;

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

void BM_RawWrite(benchmark::State& state) { stamp::bench::RawWriteBaseline(state, FinishedLine()); }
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

}  // namespace

int main(int argc, char** argv) {
  return stamp::bench::RunAndSummarize(argc, argv, [](const stamp::bench::SummaryReporter& r) {
    const double raw = r.Ns("BM_RawWrite");
    const double line = r.Ns("BM_Output");
    if (raw > 0 && line > 0) {
      std::printf("Output / raw write: %.3f (goal <= 1.10); allocations per Output: %.3f\n",
                  line / raw, r.Counter("BM_Output", "allocs_per_call"));
    }
  });
}
