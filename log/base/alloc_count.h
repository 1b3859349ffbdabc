// The allocation counter of tests and benchmarks: a replacement of the global operator new and
// delete that counts the process's allocations through them, per thread as well, and can be told
// to refuse them, as when memory has run out. malloc called directly (by SQLite, ICU or the C
// library) and the aligned forms of new are neither counted nor refused.
//
// alloc_count.cc holds the replacement. It is linked only into the tests and benchmarks that ask
// for it, through the CMake object library stamp_alloc_count (an object library, so that the
// replacement is linked whether or not a call into it would pull it from an archive); never into
// stamp. All functions are safe to call from any thread.
#ifndef STAMP_LOG_BASE_ALLOC_COUNT_H_
#define STAMP_LOG_BASE_ALLOC_COUNT_H_

#include <cstddef>
#include <cstdint>

namespace stamp::test {

// The allocations made so far by the whole process.
uint64_t Allocations();

// The allocations made so far by the calling thread.
uint64_t ThreadAllocations();

// While refuse is set, every operator new of the process throws std::bad_alloc.
void RefuseAllocations(bool refuse);

// From now on, every operator new of the process for more than bytes throws std::bad_alloc;
// SIZE_MAX lets all through again.
void RefuseAllocationsAbove(size_t bytes);

}  // namespace stamp::test

#endif  // STAMP_LOG_BASE_ALLOC_COUNT_H_
