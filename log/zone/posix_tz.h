// The POSIX TZ rule form, as found in the footer of TZif zone data: a standard time with its
// offset, and optionally a daylight-saving time with its offset and the yearly dates and times at
// which it starts and ends, e.g. "CET-1CEST,M3.5.0,M10.5.0/3" or "<+0545>-5:45".
//
// Accepted forms: names alphabetic (3 or more letters) or quoted ("<+03>": 3 or more letters,
// digits, "+" or "-"); offsets [+|-]hh[:mm[:ss]] with hh up to 24, positive west of Greenwich;
// dates Jn (1-365, 29 February never counted), n (0-365, counted) and Mm.w.d (day d, 0 =
// Sunday, of week w, 5 = the last, of month m); transition times as offsets but with hh from
// -167 to 167. A daylight-saving time without dates changes at M3.2.0 and M11.1.0; its offset
// defaults to one hour ahead of standard time. Pure functions, thread-safe.
#ifndef STAMP_LOG_ZONE_POSIX_TZ_H_
#define STAMP_LOG_ZONE_POSIX_TZ_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace stamp::log {

// A yearly date and the local time of day at which a change happens.
struct PosixTzDate {
  enum class Kind : uint8_t {
    kJulian,        // Jn: day n of 1-365, 29 February not counted
    kZeroBased,     // n: day n of 0-365, 29 February counted
    kMonthWeekDay,  // Mm.w.d
  };
  Kind kind = Kind::kMonthWeekDay;
  int day = 0;    // kJulian and kZeroBased: the day number; kMonthWeekDay: weekday 0-6
  int month = 0;  // kMonthWeekDay: 1-12
  int week = 0;   // kMonthWeekDay: 1-5
  // Seconds after local midnight of that day, in the time in force before the change; may be
  // negative or beyond one day.
  int32_t time = 2 * 3600;
};

struct PosixTz {
  int32_t std_offset = 0;  // seconds east of UTC
  bool has_dst = false;
  int32_t dst_offset = 0;  // seconds east of UTC; only with has_dst
  PosixTzDate dst_start;   // in standard time; only with has_dst
  PosixTzDate dst_end;     // in daylight-saving time; only with has_dst
};

// Nothing when the text is not a whole rule of the accepted forms.
std::optional<PosixTz> ParsePosixTz(std::string_view text);

// Seconds east of UTC in force at the instant. Defined for every int64_t instant.
int32_t PosixTzOffsetAt(const PosixTz& tz, int64_t unix_seconds);

}  // namespace stamp::log

#endif  // STAMP_LOG_ZONE_POSIX_TZ_H_
