// Heap allocation counting for benchmarks that want none in their hot path.
//
// alloc_count.cc replaces the global operator new and delete of the executable it is linked into
// (CMake target stamp_bench_alloc_count, an object library, so that the replacement is always
// linked): every allocation of the process, from any thread, adds one to the count.
#ifndef STAMP_BENCH_SUPPORT_ALLOC_COUNT_H_
#define STAMP_BENCH_SUPPORT_ALLOC_COUNT_H_

#include <cstdint>

#include "benchmark/benchmark.h"

namespace stamp::bench {

// The allocations the process has made so far.
uint64_t Allocations();

// Sets the counter "allocs_per_call" of state, at scope end, to the allocations made since
// construction per iteration. Make it after any warm-up, before the timed loop.
class AllocationCount {
 public:
  explicit AllocationCount(benchmark::State& state) : state_(state), start_(Allocations()) {}
  ~AllocationCount() {
    state_.counters["allocs_per_call"] = benchmark::Counter(
        static_cast<double>(Allocations() - start_), benchmark::Counter::kAvgIterations);
  }
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;

 private:
  benchmark::State& state_;
  const uint64_t start_;
};

}  // namespace stamp::bench

#endif  // STAMP_BENCH_SUPPORT_ALLOC_COUNT_H_
