// POSIX TZ rule texts of any shape: the parser must never crash or read past the text, and an
// accepted rule must give, at every instant (the ends of time included), either its standard or
// its daylight-saving offset, and only the standard one when it has no daylight-saving time.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "log/zone/posix_tz.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "posix_tz_fuzzer: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace stamp::log;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<PosixTz> tz = ParsePosixTz(text);
  if (!tz) return 0;
  if (tz->std_offset <= -25 * 3600 || tz->std_offset >= 25 * 3600) Fail("offset out of range");

  auto check = [&](int64_t t) {
    const int32_t offset = PosixTzOffsetAt(*tz, t);
    if (offset != tz->std_offset && (!tz->has_dst || offset != tz->dst_offset)) {
      Fail("offset is neither standard nor daylight-saving");
    }
  };
  check(std::numeric_limits<int64_t>::min());
  check(std::numeric_limits<int64_t>::max());
  check(-1);
  // Every six hours and a bit through a leap year and the next one, and around the year 1900.
  for (int64_t t = 1704067200; t < 1704067200 + 2 * 366 * 86400; t += 6 * 3600 + 7) check(t);
  for (int64_t t = -2209075200; t < -2209075200 + 3 * 86400; t += 3600) check(t);
  return 0;
}
