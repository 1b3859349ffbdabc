/*
 * Tests ParseTzif on zone data that MakeTzif builds from a TzifSpec, and on one zone file from the
 * host. Most cases start from Sample and change one field or one byte, so that each refusal maps
 * to a single check in the reader: the header version and counts, the block length, the order and
 * range of transitions and types, the flag bytes, or the newline framing of the footer.
 */
#include "log/zone/tzif.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "log/zone/zone_testing.h"

namespace stamp::log {
namespace {

using test::MakeTzif;
using test::TzifSpec;

// Two local time types and three transitions whose type indices stay below typecnt 2. The first
// time, -5000000000, does not fit in int32_t, so only a 64-bit block can carry it unchanged.
TzifSpec Sample(char version) {
  TzifSpec s;
  s.version = version;
  s.times = {-5000000000, -100, 2000000000};
  s.types = {1, 0, 1};
  s.offsets = {3600, -18000};
  s.footer = "CET-1CEST,M3.5.0,M10.5.0/3";
  return s;
}

TEST(TzifTest, ReadsVersionsTwoAndThreeFromTheirSixtyFourBitBlock) {
  for (char version : {'2', '3'}) {
    SCOPED_TRACE(version);
    const std::optional<TzifData> d = ParseTzif(MakeTzif(Sample(version)));
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->transition_times, (std::vector<int64_t>{-5000000000, -100, 2000000000}));
    EXPECT_EQ(d->transition_types, (std::vector<uint8_t>{1, 0, 1}));
    EXPECT_EQ(d->type_offsets, (std::vector<int32_t>{3600, -18000}));
    EXPECT_EQ(d->footer, "CET-1CEST,M3.5.0,M10.5.0/3");
  }
}

TEST(TzifTest, ReadsVersionOneFromItsThirtyTwoBitBlock) {
  TzifSpec s = Sample(0);
  // Version 0 is read from the 32-bit block, so every time here lies within int32_t.
  s.times = {std::numeric_limits<int32_t>::min(), -100, 2000000000};
  const std::optional<TzifData> d = ParseTzif(MakeTzif(s));
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->transition_times,
            (std::vector<int64_t>{std::numeric_limits<int32_t>::min(), -100, 2000000000}));
  EXPECT_EQ(d->type_offsets, (std::vector<int32_t>{3600, -18000}));
  // For version 0, ParseTzif returns the block as it was read and never looks for a footer, so
  // Sample's footer does not come back.
  EXPECT_EQ(d->footer, "");
}

TEST(TzifTest, SkipsLeapSecondRecords) {
  for (char version : {'\0', '2'}) {
    SCOPED_TRACE(static_cast<int>(version));
    TzifSpec s = Sample(version);
    s.times = {-100, 2000000000};
    s.types = {0, 1};
    // ReadData skips leapcnt * (time_size + 4) bytes, so the flags and the footer that follow the
    // leap records are still read where they lie.
    s.leaps = {78796800, 94694401};
    const std::optional<TzifData> d = ParseTzif(MakeTzif(s));
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->transition_times, (std::vector<int64_t>{-100, 2000000000}));
    EXPECT_EQ(d->footer, version == 0 ? "" : s.footer);
  }
}

TEST(TzifTest, RefusesOtherVersions) {
  // '1' is refused because version 1 is marked by a zero byte rather than a character; ReadHeader
  // passes only 0, '2' and '3'.
  for (char version : {'1', '4', '5', 'x', '\xff'}) {
    SCOPED_TRACE(static_cast<int>(version));
    EXPECT_FALSE(ParseTzif(MakeTzif(Sample(version))).has_value());
  }
  // The second header must repeat the first one's version.
  std::string bytes = MakeTzif(Sample('2'));
  // Searching from byte 4 skips the first magic and finds the second header, whose version byte
  // comes right after its four magic bytes.
  const size_t second = bytes.find("TZif", 4);
  ASSERT_NE(second, std::string::npos);
  bytes[second + 4] = '3';
  EXPECT_FALSE(ParseTzif(bytes).has_value());
}

TEST(TzifTest, RefusesDataLongerThanTenMebibytes) {
  // Bytes after the footer are not read, so padding changes only the length.
  std::string bytes = MakeTzif(Sample('2'));
  // Exactly kMaxTzifBytes is accepted, because the check is size > kMaxTzifBytes; one more byte is
  // refused.
  bytes.resize(kMaxTzifBytes, 'x');
  ASSERT_EQ(kMaxTzifBytes, size_t{10485760});
  EXPECT_TRUE(ParseTzif(bytes).has_value());
  bytes.push_back('x');
  EXPECT_FALSE(ParseTzif(bytes).has_value());
}

TEST(TzifTest, RefusesEveryTruncation) {
  for (char version : {'\0', '2'}) {
    TzifSpec s = Sample(version);
    // Without a footer, the data ends at the last block byte. A framed footer could be cut short
    // and still parse, as an empty footer.
    s.footer_framed = false;
    s.footer = "";
    const std::string bytes = MakeTzif(s);
    for (size_t n = 0; n < bytes.size(); ++n) {
      SCOPED_TRACE(n);
      EXPECT_FALSE(ParseTzif(bytes.substr(0, n)).has_value());
    }
    EXPECT_TRUE(ParseTzif(bytes).has_value());
  }
}

TEST(TzifTest, FooterNeedsItsNewlines) {
  struct Case {
    std::string after_data;
    std::string footer;
  };
  // Only text between a leading newline and the next newline becomes the footer; any other shape
  // gives an empty footer, not a refusal.
  const std::vector<Case> cases = {
      {"\nJST-9\n", "JST-9"},
      {"\n\n", ""},
      {"\nJST-9\ntrailing", "JST-9"},
      {"\nJST-9", ""},  // unterminated
      {"JST-9\n", ""},  // no leading newline
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after_data);
    TzifSpec s = Sample('2');
    s.footer_framed = false;
    s.footer = c.after_data;
    const std::optional<TzifData> d = ParseTzif(MakeTzif(s));
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->footer, c.footer);
  }
}

TEST(TzifTest, RefusesInconsistentData) {
  struct Case {
    const char* what;
    TzifSpec spec;
  };
  TzifSpec no_types = Sample('2');
  no_types.times = {};
  no_types.types = {};
  no_types.offsets = {};
  TzifSpec bad_index = Sample('2');
  // Index 2 equals typecnt 2, so it fails the type >= typecnt check.
  bad_index.types = {0, 2, 1};
  TzifSpec unordered = Sample('2');
  unordered.times = {-100, -5000000000, 2000000000};
  TzifSpec repeated = Sample('2');
  // Equal times are refused as well, because transitions must rise strictly.
  repeated.times = {-100, -100, 2000000000};
  TzifSpec min_offset = Sample('2');
  min_offset.offsets = {3600, std::numeric_limits<int32_t>::min()};
  const std::vector<Case> cases = {
      {"no local time types", no_types}, {"type index out of range", bad_index},
      {"times out of order", unordered}, {"repeated time", repeated},
      {"offset -2^31", min_offset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ParseTzif(MakeTzif(c.spec)).has_value());
  }
}

TEST(TzifTest, RefusesBadCountsAndFlags) {
  const std::string good = MakeTzif(Sample('2'));
  const size_t second = good.find("TZif", 4);
  struct Case {
    const char* what;
    size_t at;  // byte offset in the second header or block
    char value;
  };
  // Header fields: isutcnt at 20, isstdcnt at 24, charcnt at 40 (big-endian, low byte last).
  // The second block: 3 transitions of 8 bytes, their 3 type indices, then 2 types of 6 bytes.
  const size_t types = second + 44 + 24 + 3;
  // Two 6-byte types and 4 designation bytes lead to the two isstd flags; the isut flags start two
  // bytes later.
  const size_t block = types + 12 + 4;  // after 4 bytes of designations: the isstd flags
  const std::vector<Case> cases = {
      {"isutcnt neither 0 nor typecnt", second + 23, 1},
      {"isstdcnt neither 0 nor typecnt", second + 27, 3},
      {"charcnt 0", second + 43, 0},
      {"designation index beyond charcnt", types + 5, 4},
      {"isdst 2", types + 4, 2},
      {"isstd 2", block, 2},
      {"isut 2", block + 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    bytes[c.at] = c.value;
    EXPECT_FALSE(ParseTzif(bytes).has_value());
  }
  EXPECT_FALSE(ParseTzif("").has_value());
  EXPECT_FALSE(ParseTzif("TZjf" + good.substr(4)).has_value());
}

TEST(TzifTest, ReadsAHostZoneFile) {
  // This test needs the host to have this file; without it, bytes stays empty and the assertion
  // fails.
  std::ifstream in("/usr/share/zoneinfo/Europe/Berlin", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  ASSERT_FALSE(bytes.empty());
  const std::optional<TzifData> d = ParseTzif(bytes);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->footer, "CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_GT(d->transition_times.size(), 100u);
}

}  // namespace
}  // namespace stamp::log
