// Converting an instant to a calendar date and clock time.
#ifndef STAMP_LOG_ZONE_CIVIL_TIME_H_
#define STAMP_LOG_ZONE_CIVIL_TIME_H_

#include <cstdint>

namespace stamp::log {

// Days of civil time: no leap seconds.
inline constexpr int64_t kSecondsPerDay = 86400;

// Division rounding toward negative infinity, and the remainder that goes with it (with the sign
// of b): what calendar arithmetic needs for instants before 1970.
// REQUIRES: b != 0, and not a == INT64_MIN with b == -1.
constexpr int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - (a % b != 0 && (a % b < 0) != (b < 0));
}
constexpr int64_t FloorMod(int64_t a, int64_t b) {
  return a % b + (a % b != 0 && (a % b < 0) != (b < 0) ? b : 0);
}

// A date in the proleptic Gregorian calendar and a clock time, as shown to a person.
struct CivilTime {
  int64_t year = 1970;
  int month = 1;   // 1-12
  int day = 1;     // 1-31
  int hour = 0;    // 0-23
  int minute = 0;  // 0-59
  int second = 0;  // 0-59
};

// The civil time of the instant unix_seconds (seconds since 1970-01-01T00:00:00Z, days of 86,400
// seconds, no leap seconds) seen at utc_offset_seconds east of UTC. Defined for every int64_t
// input whose sum with the offset does not overflow.
CivilTime ToCivil(int64_t unix_seconds, int32_t utc_offset_seconds);

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar (negative before).
// REQUIRES: 1 <= month <= 12, 1 <= day <= 31, |year| < 2^50 (so that the count fits).
int64_t DaysFromCivil(int64_t year, int month, int day);

// Whether the year has a 29 February in the proleptic Gregorian calendar.
bool IsLeapYear(int64_t year);

}  // namespace stamp::log

#endif  // STAMP_LOG_ZONE_CIVIL_TIME_H_
