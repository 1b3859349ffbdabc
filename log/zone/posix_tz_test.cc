#include "log/zone/posix_tz.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace stamp::log {
namespace {

constexpr int32_t kHour = 3600;

TEST(PosixTzTest, ParsesNamesOffsetsAndDates) {
  using K = PosixTzDate::Kind;
  struct Case {
    std::string text;
    int32_t std_offset;
    bool has_dst;
    int32_t dst_offset;
    PosixTzDate start;
    PosixTzDate end;
  };
  const std::vector<Case> cases = {
      {"JST-9", 9 * kHour, false, 0, {}, {}},
      {"<-03>3", -3 * kHour, false, 0, {}, {}},
      {"<+0545>-5:45", 5 * kHour + 45 * 60, false, 0, {}, {}},
      {"XYZ+3:30:15", -(3 * kHour + 30 * 60 + 15), false, 0, {}, {}},
      {"AAA24", -24 * kHour, false, 0, {}, {}},
      // Without dates: the dates M3.2.0 and M11.1.0 at 02:00, and one hour ahead of standard.
      {"EST5EDT",
       -5 * kHour,
       true,
       -4 * kHour,
       {K::kMonthWeekDay, 0, 3, 2, 2 * kHour},
       {K::kMonthWeekDay, 0, 11, 1, 2 * kHour}},
      {"CET-1CEST,M3.5.0,M10.5.0/3",
       kHour,
       true,
       2 * kHour,
       {K::kMonthWeekDay, 0, 3, 5, 2 * kHour},
       {K::kMonthWeekDay, 0, 10, 5, 3 * kHour}},
      {"IST-2IDT,M3.4.4/26,M10.5.0",
       2 * kHour,
       true,
       3 * kHour,
       {K::kMonthWeekDay, 4, 3, 4, 26 * kHour},
       {K::kMonthWeekDay, 0, 10, 5, 2 * kHour}},
      {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0",
       -2 * kHour,
       true,
       -kHour,
       {K::kMonthWeekDay, 0, 3, 5, -kHour},
       {K::kMonthWeekDay, 0, 10, 5, 0}},
      {"<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45",
       12 * kHour + 45 * 60,
       true,
       13 * kHour + 45 * 60,
       {K::kMonthWeekDay, 0, 9, 5, 2 * kHour + 45 * 60},
       {K::kMonthWeekDay, 0, 4, 1, 3 * kHour + 45 * 60}},
      {"AAA+5BBB+4:30,J60/+1,365/-167:59:59",
       -5 * kHour,
       true,
       -(4 * kHour + 30 * 60),
       {K::kJulian, 60, 0, 0, kHour},
       {K::kZeroBased, 365, 0, 0, -(167 * kHour + 59 * 60 + 59)}},
      {"EST5EDT,0/0,J365/25",
       -5 * kHour,
       true,
       -4 * kHour,
       {K::kZeroBased, 0, 0, 0, 0},
       {K::kJulian, 365, 0, 0, 25 * kHour}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<PosixTz> tz = ParsePosixTz(c.text);
    ASSERT_TRUE(tz.has_value());
    EXPECT_EQ(tz->std_offset, c.std_offset);
    EXPECT_EQ(tz->has_dst, c.has_dst);
    if (!c.has_dst) continue;
    EXPECT_EQ(tz->dst_offset, c.dst_offset);
    for (const auto& [got, want] : {std::pair{tz->dst_start, c.start}, {tz->dst_end, c.end}}) {
      EXPECT_EQ(got.kind, want.kind);
      EXPECT_EQ(got.day, want.day);
      EXPECT_EQ(got.month, want.month);
      EXPECT_EQ(got.week, want.week);
      EXPECT_EQ(got.time, want.time);
    }
  }
}

TEST(PosixTzTest, RefusesMalformedRules) {
  for (const char* text : {
           "",
           "EST",                          // no offset
           "ES5",                          // name too short
           "<AB>5",                        // quoted name too short
           "<+03-3",                       // unclosed quote
           "<+0 3>-3",                     // blank in a quoted name
           "EST25",                        // offset hours out of range
           "EST5:60",                      // minutes out of range
           "EST5:3:",                      // missing seconds
           "EST5EDT,M3.2.0",               // one date only
           "EST5EDT,M13.2.0,M11.1.0",      // month 13
           "EST5EDT,M0.2.0,M11.1.0",       // month 0
           "EST5EDT,M3.6.0,M11.1.0",       // week 6
           "EST5EDT,M3.0.0,M11.1.0",       // week 0
           "EST5EDT,M3.2.7,M11.1.0",       // weekday 7
           "EST5EDT,J0,J365",              // J counts from 1
           "EST5EDT,J1,J366",              // J has 365 days
           "EST5EDT,0,366",                // n has 0-365
           "EST5EDT,M3.2.0/168,M11.1.0",   // more than 167 hours
           "EST5EDT,M3.2.0/-168,M11.1.0",  // less than -167 hours
           "EST5EDT,M3.2.0,M11.1.0,",      // trailing text
           "EST5EDT,M3.2.0,M11.1.0 ",      // trailing blank
           "EST5EDT4x",                    // junk after the daylight offset
           "EST5EDT,M3.2.0;M11.1.0",       // wrong separator
           "EST5E1",                       // daylight name too short
           "Europe/Berlin",                // a zone name, not a rule
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParsePosixTz(text).has_value());
  }
}

// Each case: at the change instant the offset is `after`, one second earlier it is `before`.
TEST(PosixTzTest, OffsetChangesAtTheRuleInstants) {
  struct Case {
    std::string rule;
    int64_t change;  // Unix seconds
    int32_t before;
    int32_t after;
  };
  const std::vector<Case> cases = {
      // Central Europe, 2024: last Sundays of March (02:00 CET) and October (03:00 CEST).
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1711846800, kHour, 2 * kHour},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1729990800, 2 * kHour, kHour},
      // Default dates, 2030: 10 March and 3 November.
      {"EST5EDT", 1899356400, -5 * kHour, -4 * kHour},
      {"EST5EDT", 1919916000, -4 * kHour, -5 * kHour},
      // Southern hemisphere with 45-minute offsets, 2040: ends 1 April, starts 30 September.
      {"<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45", 2216815200, 13 * kHour + 2700,
       12 * kHour + 2700},
      {"<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45", 2232540000, 12 * kHour + 2700,
       13 * kHour + 2700},
      // Half-hour daylight saving, 2045.
      {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", 2374671600, 11 * kHour, 10 * kHour + 1800},
      {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", 2390398200, 10 * kHour + 1800, 11 * kHour},
      // Negative transition times, 2050: 23:00 on the Saturday before the last Sunday of March.
      {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", 2531955600, -2 * kHour, -kHour},
      {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", 2550704400, -kHour, -2 * kHour},
      // Beyond 24 hours, 2060: 26:00 on the fourth Thursday of March is Friday 02:00.
      {"IST-2IDT,M3.4.4/26,M10.5.0", 2847484800, 2 * kHour, 3 * kHour},
      {"IST-2IDT,M3.4.4/26,M10.5.0", 2866402800, 3 * kHour, 2 * kHour},
      // Day 60: 1 March in the leap year 2028 under J, 29 February under n; 1 March in 2027.
      {"UUU0VVV-1,J60/1,J300", 1835485200, 0, kHour},
      {"UUU0VVV-1,59/1,J300", 1835398800, 0, kHour},
      {"UUU0VVV-1,J60/1,J300", 1803862800, 0, kHour},
      {"UUU0VVV-1,59/1,J300", 1803862800, 0, kHour},
      // Week 5 of a February with four Sundays (2030: the 24th) and with five (2032: the 29th).
      {"UUU0VVV-1,M2.5.0/0,M10.1.0", 1898121600, 0, kHour},
      {"UUU0VVV-1,M2.5.0/0,M10.1.0", 1961625600, 0, kHour},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule + " at " + std::to_string(c.change));
    const std::optional<PosixTz> tz = ParsePosixTz(c.rule);
    ASSERT_TRUE(tz.has_value());
    EXPECT_EQ(PosixTzOffsetAt(*tz, c.change - 1), c.before);
    EXPECT_EQ(PosixTzOffsetAt(*tz, c.change), c.after);
  }
}

TEST(PosixTzTest, StandardOnlyAndAllYearRules) {
  const std::optional<PosixTz> fixed = ParsePosixTz("<+0545>-5:45");
  ASSERT_TRUE(fixed.has_value());
  const std::optional<PosixTz> all_year = ParsePosixTz("EST5EDT,0/0,J365/25");
  ASSERT_TRUE(all_year.has_value());
  // Across year ends too: 2030-12-31T23:30:00Z, 2031-01-01T04:30:00Z (local midnight), mid-year.
  for (int64_t t : {int64_t{1924990200}, int64_t{1925006400}, int64_t{1910000000}}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(PosixTzOffsetAt(*fixed, t), 5 * kHour + 45 * 60);
    EXPECT_EQ(PosixTzOffsetAt(*all_year, t), -4 * kHour);
  }
}

TEST(PosixTzTest, DefinedAtTheEndsOfTime) {
  const std::optional<PosixTz> tz = ParsePosixTz("<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45");
  ASSERT_TRUE(tz.has_value());
  for (int64_t t : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
    const int32_t offset = PosixTzOffsetAt(*tz, t);
    EXPECT_TRUE(offset == tz->std_offset || offset == tz->dst_offset) << offset;
  }
}

}  // namespace
}  // namespace stamp::log
