#include "log/zone/zone_source.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "log/zone/tzif.h"
#include "log/zone/zone_testing.h"

namespace stamp::log {
namespace {

namespace fs = std::filesystem;
using test::MakeTzif;
using test::MakeZip;
using test::TzifSpec;

constexpr int64_t kJanuary2024 = 1704067200;
constexpr int64_t kJuly2024 = 1719792000;

// Zone data with one fixed offset, which tells the fixtures apart.
std::string FixedTzif(int32_t offset, char version = '2') {
  TzifSpec s;
  s.version = version;
  s.offsets = {offset};
  return MakeTzif(s);
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

class ZoneSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zone_source_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    const fs::path d1 = root_ / "d1";
    const fs::path d2 = root_ / "d2";
    const fs::path d3 = root_ / "d3";
    sources_ = ZoneSources{
        .localtime_file = (root_ / "etc" / "localtime").string(),
        .directories = {d1.string() + "/", d2.string() + "/", d3.string() + "/"},
        .archive = (root_ / "zoneinfo.zip").string(),
    };
    WriteFile(root_ / "etc" / "localtime", FixedTzif(7 * 3600));
    WriteFile(d1 / "Zone" / "A", FixedTzif(1 * 3600));
    WriteFile(d2 / "Zone" / "A", FixedTzif(-1 * 3600));
    WriteFile(d1 / "UTC", FixedTzif(5 * 3600));
    WriteFile(d2 / "OnlyIn2", FixedTzif(2 * 3600));
    WriteFile(d3 / "OnlyIn3", FixedTzif(3 * 3600));
    WriteFile(d1 / "V1", FixedTzif(1800, 0));
    WriteFile(d1 / "V3", FixedTzif(2700, '3'));
    // Refused in the first directory, good in the second.
    WriteFile(d1 / "V4", FixedTzif(4 * 3600, '4'));
    WriteFile(d2 / "V4", FixedTzif(-4 * 3600));
    std::string big = FixedTzif(6 * 3600);
    big.resize(kMaxTzifBytes + 1, '\n');
    WriteFile(d1 / "Big", big);
    WriteFile(d2 / "Big", FixedTzif(-6 * 3600));
    std::string limit = FixedTzif(8 * 3600);
    limit.resize(kMaxTzifBytes, '\n');
    WriteFile(d1 / "Limit", limit);
    WriteFile(d1 / "Garbage", "not zone data");
    WriteFile(d2 / "Garbage", FixedTzif(-2 * 3600));
    fs::create_directories(d1 / "Dir");
    WriteFile(d2 / "Dir", FixedTzif(-3 * 3600));
    WriteFile(d2 / "Unreadable", FixedTzif(9 * 3600));
    WriteFile(d3 / "Unreadable", FixedTzif(-9 * 3600));
    chmod((d2 / "Unreadable").c_str(), 0);
    WriteFile(root_ / "abs" / "zone", FixedTzif(10 * 3600));
    WriteFile(root_ / "zoneinfo.zip", MakeZip({
                                          {"Zone/Stored", FixedTzif(11 * 3600)},
                                          {"Zone/Compressed", FixedTzif(12 * 3600), 8},
                                          {"Zone/Garbage", "not zone data"},
                                      }));
    WriteFile(root_ / "damaged.zip", MakeZip({{"Zone/Stored", FixedTzif(11 * 3600)}}).substr(1));
  }

  void TearDown() override {
    std::error_code ec;
    fs::permissions(root_ / "d2" / "Unreadable", fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }

  fs::path root_;
  ZoneSources sources_;
};

// Offset of the loaded zone, or nothing for UTC.
std::optional<int32_t> OffsetOf(const std::unique_ptr<const Zone>& z) {
  if (!z) return std::nullopt;
  return z->OffsetAt(kJanuary2024);
}

TEST_F(ZoneSourceTest, ChoosesByTheValueOfTZ) {
  struct Case {
    std::optional<std::string> tz;  // nothing: absent
    std::optional<int32_t> offset;  // nothing: UTC
  };
  const std::string abs = (root_ / "abs" / "zone").string();
  const bool root_reads_all = geteuid() == 0;
  const std::vector<Case> cases = {
      {std::nullopt, 7 * 3600},  // the localtime file
      {"", std::nullopt},
      {":", std::nullopt},
      {"UTC", std::nullopt},  // not the file named UTC in the first directory
      {":UTC", std::nullopt},
      {"Zone/A", 1 * 3600},  // the first directory that has it
      {":Zone/A", 1 * 3600},
      {"OnlyIn2", 2 * 3600},
      {"OnlyIn3", 3 * 3600},
      {"V1", 1800},
      {"V3", 2700},
      {"V4", -4 * 3600},       // refused version: the next directory
      {"Big", -6 * 3600},      // over 10 MiB: the next directory
      {"Limit", 8 * 3600},     // exactly 10 MiB is read
      {"Garbage", -2 * 3600},  // not TZif: the next directory
      {"Dir", -3 * 3600},      // a directory: the next one
      {"Unreadable", root_reads_all ? 9 * 3600 : -9 * 3600},
      {"../d2/OnlyIn2", 2 * 3600},  // joined as it is
      {abs, 10 * 3600},
      {":" + abs, 10 * 3600},
      {abs + "-missing", std::nullopt},  // a path is not looked up in the sources
      {"/Zone/A", std::nullopt},
      {"Zone/Stored", 11 * 3600},                // the archive after the directories
      {"Zone/Compressed", std::nullopt},         // a compressed member is not read
      {"Zone/Garbage", std::nullopt},            // neither is a member that is not TZif
      {"No/Such/Zone", std::nullopt},            // no source has it
      {"EST5EDT,M3.2.0,M11.1.0", std::nullopt},  // a rule text names no file
      {"::Zone/A", std::nullopt},                // only one ":" is dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz ? "TZ=\"" + *c.tz + "\"" : "TZ absent");
    EXPECT_EQ(OffsetOf(LoadLocalZone(c.tz ? c.tz->c_str() : nullptr, sources_)), c.offset);
  }
}

TEST_F(ZoneSourceTest, RefusedLocaltimeFileGivesUTC) {
  for (const std::string& bytes : {FixedTzif(7 * 3600, '4'), std::string("garbage")}) {
    WriteFile(sources_.localtime_file, bytes);
    EXPECT_EQ(LoadLocalZone(nullptr, sources_), nullptr);
  }
  fs::remove(sources_.localtime_file);
  EXPECT_EQ(LoadLocalZone(nullptr, sources_), nullptr);
}

TEST_F(ZoneSourceTest, DamagedOrMissingArchiveGivesUTC) {
  for (const char* archive : {"damaged.zip", "missing.zip", "d1"}) {
    SCOPED_TRACE(archive);
    sources_.archive = (root_ / archive).string();
    EXPECT_EQ(LoadLocalZone("Zone/Stored", sources_), nullptr);
  }
}

using ZoneSourceDeathTest = ZoneSourceTest;

// A FIFO that no one writes to, as a "TZ" path, as the localtime file, in a zone directory and as
// the archive: choosing the zone must not wait for a writer. Such a source is refused and the next
// one tried. The alarm turns a wait into a failure instead of a hung test.
TEST_F(ZoneSourceDeathTest, FifoSourcesDoNotBlock) {
  const std::string fifo = (root_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((root_ / "d1" / "Fifo").c_str(), 0600), 0);
  WriteFile(root_ / "d2" / "Fifo", FixedTzif(2 * 3600));
  EXPECT_EXIT(
      {
        alarm(10);
        bool ok = LoadLocalZone(fifo.c_str(), sources_) == nullptr;
        ok = ok && OffsetOf(LoadLocalZone("Fifo", sources_)) == 2 * 3600;
        ZoneSources s = sources_;
        s.localtime_file = fifo;
        ok = ok && LoadLocalZone(nullptr, s) == nullptr;
        s.archive = fifo;
        ok = ok && LoadLocalZone("Zone/Stored", s) == nullptr;
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ZoneArchivePathTest, RootFromTheVariableOrTheDefault) {
  EXPECT_EQ(ZoneArchivePath(nullptr), "/usr/local/lib/stamp/lib/time/zoneinfo.zip");
  EXPECT_EQ(ZoneArchivePath(""), "/usr/local/lib/stamp/lib/time/zoneinfo.zip");
  EXPECT_EQ(ZoneArchivePath("/opt/stamp"), "/opt/stamp/lib/time/zoneinfo.zip");
}

TEST_F(ZoneSourceTest, HostSourcesThenTheArchiveUnderStampRoot) {
  WriteFile(root_ / "lib" / "time" / "zoneinfo.zip",
            MakeZip({{"Stamp/Test/Zone", FixedTzif(11 * 3600)}}));
  setenv("STAMPROOT", root_.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): one thread
  const ZoneSources host = DefaultZoneSources();
  unsetenv("STAMPROOT");  // NOLINT(concurrency-mt-unsafe): one thread
  EXPECT_EQ(host.localtime_file, "/etc/localtime");
  EXPECT_EQ(host.directories, (std::vector<std::string>{
                                  "/usr/share/zoneinfo/",
                                  "/usr/share/lib/zoneinfo/",
                                  "/usr/lib/locale/TZ/",
                              }));
  EXPECT_EQ(host.archive, (root_ / "lib" / "time" / "zoneinfo.zip").string());

  EXPECT_EQ(OffsetOf(LoadLocalZone("Stamp/Test/Zone", host)), 11 * 3600);
  const std::unique_ptr<const Zone> berlin = LoadLocalZone("Europe/Berlin", host);
  ASSERT_NE(berlin, nullptr);
  EXPECT_EQ(berlin->OffsetAt(kJanuary2024), 3600);
  EXPECT_EQ(berlin->OffsetAt(kJuly2024), 7200);
}

}  // namespace
}  // namespace stamp::log
