// The wall clock, as the logger's headers show it. Now is safe to call from any thread.
#ifndef STAMP_LOG_CLOCK_H_
#define STAMP_LOG_CLOCK_H_

#include <cstdint>

namespace stamp::log {

// An instant: seconds and nanoseconds since 1970-01-01T00:00:00Z.
struct Time {
  int64_t sec = 0;
  int32_t nsec = 0;  // 0-999999999
};

// The current time, read from the real-time clock (clock_gettime, CLOCK_REALTIME). It names an
// instant only: the zone it is shown in is applied when a header is made, so reading the clock
// never chooses the local zone.
Time Now();

// Makes Now return fn() instead of reading the clock; nullptr restores the clock.
// REQUIRES: no thread is calling Now concurrently with the change.
void SetNowForTesting(Time (*fn)());

}  // namespace stamp::log

#endif  // STAMP_LOG_CLOCK_H_
