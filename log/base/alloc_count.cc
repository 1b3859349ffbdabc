#include "log/base/alloc_count.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constinit std::atomic<uint64_t> g_allocations{0};
constinit thread_local uint64_t t_allocations = 0;
// Allocations of more than this many bytes are refused.
constinit std::atomic<size_t> g_refuse_above{SIZE_MAX};

}  // namespace

namespace stamp::test {

uint64_t Allocations() { return g_allocations.load(std::memory_order_relaxed); }

uint64_t ThreadAllocations() { return t_allocations; }

void RefuseAllocations(bool refuse) { RefuseAllocationsAbove(refuse ? 0 : SIZE_MAX); }

void RefuseAllocationsAbove(size_t bytes) {
  g_refuse_above.store(bytes, std::memory_order_relaxed);
}

}  // namespace stamp::test

// Every plain operator new and delete of the process goes through these. g++ sees malloc behind new
// and free behind delete once they are replaced, and warns of a mismatch that is not there: both
// sides are replaced together.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  ++t_allocations;
  if (size == 0) size = 1;
  if (size <= g_refuse_above.load(std::memory_order_relaxed)) {
    if (void* p = std::malloc(size)) return p;
  }
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
