// The baseline of the benchmarks that time a write and what stands over it (the stream, the line
// printer, the logger): a raw write(2) of the same bytes to /dev/null. Every such ratio is taken
// against this one loop. The benchmarks that use it link stamp_alloc_count (alloc_count.h).
#ifndef STAMP_BENCH_SUPPORT_RAW_WRITE_H_
#define STAMP_BENCH_SUPPORT_RAW_WRITE_H_

#include <unistd.h>

#include <string_view>

#include "bench/support/alloc_count.h"
#include "bench/support/dev_null.h"
#include "benchmark/benchmark.h"

namespace stamp::bench {

// One raw write of line to fd, its result kept from the optimiser.
inline void RawWrite(int fd, std::string_view line) {
  const ssize_t n = write(fd, line.data(), line.size());
  benchmark::DoNotOptimize(n);
}

// The body of a baseline benchmark: RawWrite of line to /dev/null in the timed loop, with the
// allocations per call counted as for what it is compared with.
inline void RawWriteBaseline(benchmark::State& state, std::string_view line) {
  const int fd = OpenDevNull();
  {
    const AllocationCount count(state);
    for (auto _ : state) RawWrite(fd, line);
  }
  close(fd);
}

}  // namespace stamp::bench

#endif  // STAMP_BENCH_SUPPORT_RAW_WRITE_H_
