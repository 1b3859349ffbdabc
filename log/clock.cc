/*
 * Reads the real-time clock, or a test's replacement when one is stored.
 */
#include "log/clock.h"

#include <time.h>

#include <atomic>

namespace stamp::log {
namespace {

constinit std::atomic<Time (*)()> now_for_testing{nullptr};

}  // namespace

Time Now() {
  // The acquire load pairs with SetNowForTesting's release store.
  if (Time(*fn)() = now_for_testing.load(std::memory_order_acquire)) return fn();
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return Time{static_cast<int64_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec)};
}

void SetNowForTesting(Time (*fn)()) { now_for_testing.store(fn, std::memory_order_release); }

}  // namespace stamp::log
