#include "log/zone/civil_time.h"

namespace stamp::log {
namespace {

// The calendar repeats every 400 years, which hold 146,097 days.
constexpr int64_t kDaysPer400Years = 146097;
// Days from 0000-03-01 to 1970-01-01. Counting from 1 March puts the leap day at the end of the
// counted year, which keeps the month lengths a simple formula.
constexpr int64_t kMarch0ToEpochDays = 719468;

}  // namespace

bool IsLeapYear(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int64_t DaysFromCivil(int64_t year, int month, int day) {
  const int64_t y = month <= 2 ? year - 1 : year;  // years starting in March
  const int64_t era = FloorDiv(y, 400);
  const int64_t year_of_era = y - era * 400;                           // [0, 399]
  const int64_t month_from_march = month > 2 ? month - 3 : month + 9;  // [0, 11]
  const int64_t day_of_year = (153 * month_from_march + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * kDaysPer400Years + day_of_era - kMarch0ToEpochDays;
}

CivilTime ToCivil(int64_t unix_seconds, int32_t utc_offset_seconds) {
  const int64_t local = unix_seconds + utc_offset_seconds;
  // Not local - days * 86400: near the lowest instant that product leaves the int64_t range.
  const int64_t days = FloorDiv(local, kSecondsPerDay);
  const int64_t second_of_day = FloorMod(local, kSecondsPerDay);  // [0, 86399]

  // |days| < 1.1e14 for any int64_t instant, far from overflowing here.
  const int64_t z = days + kMarch0ToEpochDays;
  const int64_t era = FloorDiv(z, kDaysPer400Years);
  const int64_t day_of_era = z - era * kDaysPer400Years;  // [0, 146096]
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);  // [0, 365]
  const int64_t month_from_march = (5 * day_of_year + 2) / 153;                // [0, 11]

  CivilTime c;
  c.day = static_cast<int>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  c.month = static_cast<int>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  c.year = year_of_era + era * 400 + (c.month <= 2 ? 1 : 0);
  c.hour = static_cast<int>(second_of_day / 3600);
  c.minute = static_cast<int>(second_of_day / 60 % 60);
  c.second = static_cast<int>(second_of_day % 60);
  return c;
}

}  // namespace stamp::log
