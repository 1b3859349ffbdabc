/*
 * Tests ToCivil and DaysFromCivil in three ways: fixed instants with offsets, a day-by-day walk
 * over 1,200 years that checks each date against a running count in both directions, and the two
 * ends of the int64_t range.
 */
#include "log/zone/civil_time.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace stamp::log {
namespace {

TEST(CivilTimeTest, KnownInstants) {
  struct Case {
    int64_t t;
    int32_t offset;
    CivilTime want;
  };
  // Offsets can move the local time across midnight: 09:05:02 UTC at -34200 seconds (9.5 hours
  // west) becomes 23:35:02 on the day before.
  const std::vector<Case> cases = {
      {0, 0, {1970, 1, 1, 0, 0, 0}},
      {-1, 0, {1969, 12, 31, 23, 59, 59}},
      {1709802302, 0, {2024, 3, 7, 9, 5, 2}},
      {1709802302, 3600, {2024, 3, 7, 10, 5, 2}},
      {1709802302, -34200, {2024, 3, 6, 23, 35, 2}},
      {951782400, 0, {2000, 2, 29, 0, 0, 0}},  // leap day of a 400th year
      {4107542400, 0, {2100, 3, 1, 0, 0, 0}},  // 2100 has no 29 February
      {-2208988800, 0, {1900, 1, 1, 0, 0, 0}},
      {-30641760000, 0, {999, 1, 1, 0, 0, 0}},
      {253402300799, 0, {9999, 12, 31, 23, 59, 59}},
      {253402300800, 0, {10000, 1, 1, 0, 0, 0}},
      {-62135596800, 0, {1, 1, 1, 0, 0, 0}},
      {-62135596801, 0, {0, 12, 31, 23, 59, 59}},  // year 0 is 1 BC
      {-62167219200, 0, {0, 1, 1, 0, 0, 0}},
      {-62198755200, 0, {-1, 1, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    const CivilTime got = ToCivil(c.t, c.offset);
    EXPECT_EQ(got.year, c.want.year);
    EXPECT_EQ(got.month, c.want.month);
    EXPECT_EQ(got.day, c.want.day);
    EXPECT_EQ(got.hour, c.want.hour);
    EXPECT_EQ(got.minute, c.want.minute);
    EXPECT_EQ(got.second, c.want.second);
  }
}

// Walks day by day through 1,200 years around the epoch, counting dates by hand, and checks
// both directions of the conversion against the count.
TEST(CivilTimeTest, AgreesWithADayByDayCount) {
  const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The count starts from the function under test and then only increments, so each later check
  // tests consistency between consecutive dates.
  int64_t days = DaysFromCivil(1400, 1, 1);
  for (int64_t year = 1400; year < 2600; ++year) {
    ASSERT_EQ(IsLeapYear(year), year % 4 == 0 && (year % 100 != 0 || year % 400 == 0));
    for (int month = 1; month <= 12; ++month) {
      // The table holds common-year lengths, and February gains a day in leap years.
      const int length = month_days[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
      for (int day = 1; day <= length; ++day, ++days) {
        ASSERT_EQ(DaysFromCivil(year, month, day), days) << year << "-" << month << "-" << day;
        // Using the last second of each day means an off-by-one at the day boundary would show up
        // as the next date.
        const CivilTime c = ToCivil(days * 86400 + 86399, 0);
        ASSERT_TRUE(c.year == year && c.month == month && c.day == day && c.hour == 23 &&
                    c.minute == 59 && c.second == 59)
            << year << "-" << month << "-" << day;
      }
    }
  }
  // The walk checks only differences from its starting date, so this line pins the absolute count
  // at the epoch.
  EXPECT_EQ(DaysFromCivil(1970, 1, 1), 0);
}

TEST(CivilTimeTest, DefinedAtTheEndsOfTime) {
  const int64_t max = std::numeric_limits<int64_t>::max();
  const int64_t min = std::numeric_limits<int64_t>::min();
  // 2^63 - 1 seconds is 292,277,026,596-12-04 15:30:07 UTC.
  const CivilTime hi = ToCivil(max, 0);
  EXPECT_EQ(hi.year, 292277026596);
  EXPECT_EQ(hi.month, 12);
  EXPECT_EQ(hi.day, 4);
  EXPECT_EQ(hi.hour, 15);
  EXPECT_EQ(hi.minute, 30);
  EXPECT_EQ(hi.second, 7);
  const CivilTime lo = ToCivil(min, 0);
  EXPECT_EQ(lo.year, -292277022657);
  EXPECT_EQ(lo.month, 1);
  EXPECT_EQ(lo.day, 27);
  EXPECT_EQ(lo.hour, 8);
  EXPECT_EQ(lo.minute, 29);
  EXPECT_EQ(lo.second, 52);
  EXPECT_EQ(DaysFromCivil(hi.year, hi.month, hi.day), max / 86400);
  // min is negative and not a multiple of 86400, and C++ division truncates toward zero, so the
  // floored day count is one below min / 86400.
  EXPECT_EQ(DaysFromCivil(lo.year, lo.month, lo.day), min / 86400 - 1);
}

}  // namespace
}  // namespace stamp::log
