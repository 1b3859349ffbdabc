#include "log/zone/posix_tz.h"

#include "log/zone/civil_time.h"

namespace stamp::log {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A cursor over the rule text; each Parse* consumes what it accepts and fails on anything else.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  bool AtEnd() const { return s_.empty(); }
  bool Peek(char c) const { return !s_.empty() && s_.front() == c; }
  bool Consume(char c) {
    if (!Peek(c)) return false;
    s_.remove_prefix(1);
    return true;
  }

  bool Name() {
    size_t n = 0;
    if (Consume('<')) {
      while (n < s_.size() && (IsAlpha(s_[n]) || IsDigit(s_[n]) || s_[n] == '+' || s_[n] == '-')) {
        ++n;
      }
      if (n < 3 || n >= s_.size() || s_[n] != '>') return false;
      s_.remove_prefix(n + 1);
      return true;
    }
    while (n < s_.size() && IsAlpha(s_[n])) ++n;
    if (n < 3) return false;
    s_.remove_prefix(n);
    return true;
  }

  // An unsigned number of 1 to max_digits digits, at most max_value.
  bool Number(int max_digits, int max_value, int* out) {
    int v = 0;
    int n = 0;
    while (n < max_digits && !s_.empty() && IsDigit(s_.front())) {
      v = v * 10 + (s_.front() - '0');
      s_.remove_prefix(1);
      ++n;
    }
    if (n == 0 || v > max_value) return false;
    *out = v;
    return true;
  }

  // [+|-]hh[:mm[:ss]] in seconds, the sign applied as written.
  bool SignedDuration(int max_hours, int32_t* out) {
    int sign = 1;
    if (Consume('-')) {
      sign = -1;
    } else {
      Consume('+');
    }
    int h = 0;
    int m = 0;
    int sec = 0;
    if (!Number(3, max_hours, &h)) return false;
    if (Consume(':')) {
      if (!Number(2, 59, &m)) return false;
      if (Consume(':') && !Number(2, 59, &sec)) return false;
    }
    *out = sign * (h * 3600 + m * 60 + sec);
    return true;
  }

  // A zone offset, turned from the rule's "positive west" into seconds east of UTC.
  bool Offset(int32_t* east) {
    int32_t west = 0;
    if (!SignedDuration(24, &west)) return false;
    *east = -west;
    return true;
  }

  bool Date(PosixTzDate* d) {
    if (Consume('J')) {
      d->kind = PosixTzDate::Kind::kJulian;
      if (!Number(3, 365, &d->day) || d->day < 1) return false;
    } else if (Consume('M')) {
      d->kind = PosixTzDate::Kind::kMonthWeekDay;
      if (!Number(2, 12, &d->month) || d->month < 1 || !Consume('.') || !Number(1, 5, &d->week) ||
          d->week < 1 || !Consume('.') || !Number(1, 6, &d->day)) {
        return false;
      }
    } else {
      d->kind = PosixTzDate::Kind::kZeroBased;
      if (!Number(3, 365, &d->day)) return false;
    }
    d->time = 2 * 3600;
    if (Consume('/') && !SignedDuration(167, &d->time)) return false;
    return true;
  }

 private:
  std::string_view s_;
};

// Days since 1970-01-01 of the date in the given year.
int64_t DayOf(const PosixTzDate& d, int64_t year) {
  const int64_t jan1 = DaysFromCivil(year, 1, 1);
  switch (d.kind) {
    case PosixTzDate::Kind::kJulian:
      return jan1 + d.day - 1 + (IsLeapYear(year) && d.day >= 60 ? 1 : 0);
    case PosixTzDate::Kind::kZeroBased:
      return jan1 + d.day;
    case PosixTzDate::Kind::kMonthWeekDay:
      break;
  }
  const int64_t first = DaysFromCivil(year, d.month, 1);
  const int64_t next_month =
      d.month == 12 ? DaysFromCivil(year + 1, 1, 1) : DaysFromCivil(year, d.month + 1, 1);
  // 1970-01-01 was a Thursday (weekday 4).
  const int64_t first_weekday = FloorMod(first + 4, 7);
  int64_t day = first + FloorMod(d.day - first_weekday, 7) + int64_t{7} * (d.week - 1);
  while (day >= next_month) day -= 7;  // week 5: the last such weekday of the month
  return day;
}

}  // namespace

std::optional<PosixTz> ParsePosixTz(std::string_view text) {
  Parser p(text);
  PosixTz tz;
  if (!p.Name() || !p.Offset(&tz.std_offset)) return std::nullopt;
  if (p.AtEnd()) return tz;

  tz.has_dst = true;
  if (!p.Name()) return std::nullopt;
  tz.dst_offset = tz.std_offset + 3600;
  if (!p.AtEnd() && !p.Peek(',') && !p.Offset(&tz.dst_offset)) return std::nullopt;
  if (p.AtEnd()) {
    tz.dst_start = {.kind = PosixTzDate::Kind::kMonthWeekDay, .day = 0, .month = 3, .week = 2};
    tz.dst_end = {.kind = PosixTzDate::Kind::kMonthWeekDay, .day = 0, .month = 11, .week = 1};
    return tz;
  }
  if (!p.Consume(',') || !p.Date(&tz.dst_start) || !p.Consume(',') || !p.Date(&tz.dst_end) ||
      !p.AtEnd()) {
    return std::nullopt;
  }
  return tz;
}

int32_t PosixTzOffsetAt(const PosixTz& tz, int64_t unix_seconds) {
  if (!tz.has_dst) return tz.std_offset;

  // Positions are kept relative to the instant's UTC day, which keeps every sum small for any
  // instant. A change lies at most 167:59:59 (its time, which may run a week into the days on
  // either side of its date) plus 25:59:59 (the offset it is read in: 24:59:59 as written, an hour
  // more for a daylight-saving offset left to its default) from its date's midnight, under nine
  // days. So the changes of the year before the instant's UTC year may all come after the instant,
  // leaving the last one at or before it to the year before that, and those of the year after may
  // come before it: the years from two before to one after hold that last change.
  const int64_t today = FloorDiv(unix_seconds, kSecondsPerDay);
  const int64_t second_of_day = FloorMod(unix_seconds, kSecondsPerDay);
  const int64_t year = ToCivil(unix_seconds, 0).year;

  bool found = false;
  bool dst = false;
  int64_t last = 0;
  for (int64_t y = year - 2; y <= year + 1; ++y) {
    // The end of daylight-saving time is listed before its start: where the two fall on the same
    // instant, the start wins, so a rule that ends one year's period where the next begins is in
    // daylight-saving time all year.
    const int64_t end =
        (DayOf(tz.dst_end, y) - today) * kSecondsPerDay + tz.dst_end.time - tz.dst_offset;
    const int64_t start =
        (DayOf(tz.dst_start, y) - today) * kSecondsPerDay + tz.dst_start.time - tz.std_offset;
    for (const auto& [at, starts] : {std::pair{end, false}, std::pair{start, true}}) {
      if (at <= second_of_day && (!found || at >= last)) {
        found = true;
        last = at;
        dst = starts;
      }
    }
  }
  return dst ? tz.dst_offset : tz.std_offset;
}

}  // namespace stamp::log
