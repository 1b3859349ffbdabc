// Heap allocations per call, for benchmarks that want none in their hot path.
//
// The count comes from the allocation counter of log/base/alloc_count.h: a benchmark that uses
// this links the CMake object library stamp_alloc_count, and every allocation of the process,
// from any thread, counts.
#ifndef STAMP_BENCH_SUPPORT_ALLOC_COUNT_H_
#define STAMP_BENCH_SUPPORT_ALLOC_COUNT_H_

#include <cstdint>

#include "benchmark/benchmark.h"
#include "log/base/alloc_count.h"

namespace stamp::bench {

// Sets the counter "allocs_per_call" of state, at scope end, to the allocations made since
// construction per iteration. Make it after any warm-up, before the timed loop.
class AllocationCount {
 public:
  explicit AllocationCount(benchmark::State& state)
      : state_(state), start_(stamp::test::Allocations()) {}
  ~AllocationCount() {
    state_.counters["allocs_per_call"] =
        benchmark::Counter(static_cast<double>(stamp::test::Allocations() - start_),
                           benchmark::Counter::kAvgIterations);
  }
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;

 private:
  benchmark::State& state_;
  const uint64_t start_;
};

}  // namespace stamp::bench

#endif  // STAMP_BENCH_SUPPORT_ALLOC_COUNT_H_
