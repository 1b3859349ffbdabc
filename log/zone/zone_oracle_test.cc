// The zones read from the host's zone files against the C library's localtime_r, for every zone
// file and instants from 1900 to 2100, including the exact instants at which the C library sees
// the offset change. After a zone's last transition the footer rule decides.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "log/zone/civil_time.h"
#include "log/zone/zone.h"

namespace stamp::log {
namespace {

namespace fs = std::filesystem;

constexpr char kZoneDir[] = "/usr/share/zoneinfo";
constexpr int64_t kFrom = -2208988800;  // 1900-01-01T00:00:00Z
constexpr int64_t kTo = 4133980799;     // 2100-12-31T23:59:59Z
// Steps by a week and an odd number of seconds, so that every time of day comes up.
constexpr int64_t kStep = 7 * 86400 + 3607;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> ZoneFiles() {
  std::vector<fs::path> files;
  const fs::path root(kZoneDir);
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // right/ counts leap seconds in its instants; this system's days have 86,400 seconds.
    if (it->is_directory() && it->path().filename() == "right") {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    if (ReadAll(it->path()).substr(0, 4) != "TZif") continue;
    files.push_back(it->path());
  }
  return files;
}

// NOLINTBEGIN(concurrency-mt-unsafe): the test has one thread.
class Oracle {
 public:
  explicit Oracle(const fs::path& file) {
    setenv("TZ", file.c_str(), 1);
    tzset();
  }
  ~Oracle() {
    unsetenv("TZ");
    tzset();
  }
  tm At(int64_t t) const {
    const time_t tt = static_cast<time_t>(t);
    tm out{};
    localtime_r(&tt, &out);
    return out;
  }
};
// NOLINTEND(concurrency-mt-unsafe)

TEST(ZoneOracleTest, EveryHostZoneMatchesLocaltime) {
  const std::vector<fs::path> files = ZoneFiles();
  ASSERT_GT(files.size(), 300u) << "tzdata is not installed under " << kZoneDir;

  int64_t compared = 0;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    const std::unique_ptr<const Zone> zone = ZoneFromTzif(ReadAll(file));
    ASSERT_NE(zone, nullptr);
    const Oracle oracle(file);

    int mismatches = 0;
    auto check = [&](int64_t t) {
      ++compared;
      const tm want = oracle.At(t);
      const int32_t offset = zone->OffsetAt(t);
      const CivilTime got = ToCivil(t, offset);
      if (got.year != want.tm_year + 1900 || got.month != want.tm_mon + 1 ||
          got.day != want.tm_mday || got.hour != want.tm_hour || got.minute != want.tm_min ||
          got.second != want.tm_sec) {
        if (++mismatches <= 3) {
          ADD_FAILURE() << "at " << t << ": offset " << offset << ", localtime_r "
                        << want.tm_gmtoff;
        }
      }
    };

    int64_t prev = kFrom;
    long prev_offset = oracle.At(prev).tm_gmtoff;
    check(prev);
    for (int64_t t = kFrom + kStep; t <= kTo; t += kStep) {
      const long offset = oracle.At(t).tm_gmtoff;
      check(t);
      if (offset != prev_offset) {
        // Narrow down to the instant the C library changes over and compare on both sides.
        int64_t lo = prev;
        int64_t hi = t;
        while (hi - lo > 1) {
          const int64_t mid = lo + (hi - lo) / 2;
          (oracle.At(mid).tm_gmtoff == prev_offset ? lo : hi) = mid;
        }
        check(lo);
        check(hi);
      }
      prev = t;
      prev_offset = offset;
    }
    EXPECT_EQ(mismatches, 0);
  }
  RecordProperty("instants_compared", std::to_string(compared));
}

}  // namespace
}  // namespace stamp::log
