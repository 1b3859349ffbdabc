/*
 * Checks how a Zone maps a UTC instant in seconds to an offset in seconds east of UTC. Zones
 * decoded from MakeTzif bytes follow their transitions, then the footer rule if it parses, else
 * the last transition's type; refused data gives null. UTCZone is one shared zero-offset zone.
 * LocalZone takes its zone from TZ, or from /etc/localtime when TZ is unset, once per process, so
 * each of its cases runs in a forked child.
 */
#include "log/zone/zone.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "log/zone/zone_testing.h"

namespace stamp::log {
namespace {

using test::MakeTzif;
using test::TzifSpec;

// One instant from each half of the year, so that a zone with a summer rule shows both of its
// offsets.
constexpr int64_t kJanuary2024 = 1704067200;
constexpr int64_t kJuly2024 = 1719792000;
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Types: 0 = +1h (before the first transition), 1 = +2h, 2 = -3h.
TzifSpec ThreeTransitions() {
  // Instants before -1000 take type 0, from -1000 type 1, from 0 type 2 and from 1000 type 1
  // again; a transition's own instant already has the new type.
  TzifSpec s;
  s.times = {-1000, 0, 1000};
  s.types = {1, 2, 1};
  s.offsets = {3600, 7200, -10800};
  return s;
}

TEST(ZoneTest, TransitionsDecideUpToTheLastOne) {
  TzifSpec s = ThreeTransitions();
  // "<-05>5" is a rule five hours west, -18000, which takes over at the last transition, 1000, and
  // holds to kMax.
  s.footer = "<-05>5";
  const std::unique_ptr<const Zone> z = ZoneFromTzif(MakeTzif(s));
  ASSERT_NE(z, nullptr);
  const std::vector<std::pair<int64_t, int32_t>> cases = {
      {kMin, 3600},  {-1001, 3600},  {-1000, 7200},  {-1, 7200},     {0, -10800},
      {999, -10800}, {1000, -18000}, {1001, -18000}, {kMax, -18000},
  };
  for (const auto& [t, offset] : cases) {
    SCOPED_TRACE(t);
    EXPECT_EQ(z->OffsetAt(t), offset);
  }
}

TEST(ZoneTest, WithoutAUsableFooterTheLastTypeHoldsOn) {
  TzifSpec v1 = ThreeTransitions();
  v1.version = 0;
  // The default footer is empty, so this spec stands beside v1, which writes no footer, and one
  // that does not parse.
  TzifSpec empty = ThreeTransitions();
  TzifSpec unreadable = ThreeTransitions();
  unreadable.footer = "not a rule";
  for (const TzifSpec& s : {v1, empty, unreadable}) {
    SCOPED_TRACE(s.footer);
    const std::unique_ptr<const Zone> z = ZoneFromTzif(MakeTzif(s));
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->OffsetAt(999), -10800);
    EXPECT_EQ(z->OffsetAt(1000), 7200);
    EXPECT_EQ(z->OffsetAt(kMax), 7200);
  }
}

TEST(ZoneTest, WithoutTransitions) {
  TzifSpec fixed;
  fixed.offsets = {-9000, 7200};
  // With no transitions and no footer, type 0 decides everywhere, even though type 1 comes last.
  const std::unique_ptr<const Zone> type0 = ZoneFromTzif(MakeTzif(fixed));
  ASSERT_NE(type0, nullptr);
  fixed.footer = "CET-1CEST,M3.5.0,M10.5.0/3";
  const std::unique_ptr<const Zone> rule = ZoneFromTzif(MakeTzif(fixed));
  ASSERT_NE(rule, nullptr);
  for (int64_t t : {kMin, int64_t{-5000000000}, kJanuary2024, kJuly2024, kMax}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(type0->OffsetAt(t), -9000);
  }
  // The footer rule decides at every instant, also long before 1970.
  EXPECT_EQ(rule->OffsetAt(kJanuary2024), 3600);
  EXPECT_EQ(rule->OffsetAt(kJuly2024), 7200);
  // Going back 100 times 365 days keeps the instant in the rule's summer part.
  EXPECT_EQ(rule->OffsetAt(kJuly2024 - int64_t{100} * 365 * 86400), 7200);
}

TEST(ZoneTest, RefusedDataGivesNoZone) {
  TzifSpec v4 = ThreeTransitions();
  v4.version = '4';
  EXPECT_EQ(ZoneFromTzif(MakeTzif(v4)), nullptr);
  EXPECT_EQ(ZoneFromTzif(""), nullptr);
  EXPECT_EQ(ZoneFromTzif("TZif2"), nullptr);
}

TEST(ZoneTest, UTCIsZeroEverywhere) {
  for (int64_t t : {kMin, int64_t{0}, kJuly2024, kMax}) EXPECT_EQ(UTCZone().OffsetAt(t), 0);
  EXPECT_EQ(&UTCZone(), &UTCZone());
}

std::string ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file gives an empty string, which ZoneFromTzif refuses.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The local zone is chosen once per process, so each choice runs in a child process; the child
// exits 0 when the zone it got is the expected one.
void ExpectLocalZone(const char* tz, int32_t january, int32_t july) {
  SCOPED_TRACE(tz ? tz : "(absent)");
  // _exit keeps the child from running exit handlers, so only its status reaches the parent.
  EXPECT_EXIT(
      {
        if (tz == nullptr) {
          unsetenv("TZ");  // NOLINT(concurrency-mt-unsafe): the child has one thread
        } else {
          setenv("TZ", tz, 1);  // NOLINT(concurrency-mt-unsafe): the child has one thread
        }
        const Zone& z = LocalZone();
        _exit(z.OffsetAt(kJanuary2024) == january && z.OffsetAt(kJuly2024) == july ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(LocalZoneDeathTest, ChosenFromTZ) {
  ExpectLocalZone("Europe/Berlin", 3600, 7200);
  ExpectLocalZone(":America/New_York", -18000, -14400);
  ExpectLocalZone("Australia/Lord_Howe", 39600, 37800);
  ExpectLocalZone("/usr/share/zoneinfo/Asia/Kolkata", 19800, 19800);
  // An empty TZ, a bare colon, an unknown name and a rule string all give UTC, so LocalZone reads
  // no rule from TZ.
  for (const char* utc : {"", ":", "UTC", "No/Such/Zone", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
    ExpectLocalZone(utc, 0, 0);
  }
}

TEST(LocalZoneDeathTest, AbsentTZReadsEtcLocaltime) {
  const std::unique_ptr<const Zone> etc = ZoneFromTzif(ReadAll("/etc/localtime"));
  // With /etc/localtime absent or refused, the child must fall back to UTC.
  const Zone& want = etc ? *etc : UTCZone();
  ExpectLocalZone(nullptr, want.OffsetAt(kJanuary2024), want.OffsetAt(kJuly2024));
}

TEST(LocalZoneDeathTest, ChosenOnceAndSharedByConcurrentFirstCallers) {
  // Eight threads race to be the first caller; each must get the same zone, and a later TZ naming
  // Berlin, +2h in July, must not replace Tokyo's +9h.
  EXPECT_EXIT(
      {
        setenv("TZ", "Asia/Tokyo", 1);  // NOLINT(concurrency-mt-unsafe): no thread yet
        std::vector<const Zone*> seen(8);
        std::vector<std::thread> threads;
        threads.reserve(seen.size());
        for (const Zone*& z : seen) threads.emplace_back([&z] { z = &LocalZone(); });
        for (std::thread& t : threads) t.join();
        // Later changes of TZ are not seen.
        setenv("TZ", "Europe/Berlin", 1);  // NOLINT(concurrency-mt-unsafe): threads joined
        bool ok = LocalZone().OffsetAt(kJuly2024) == 9 * 3600;
        for (const Zone* z : seen) ok = ok && z == &LocalZone();
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace stamp::log
