// Runs the built stamp (STAMP_EXE) and stamp_without_driver (STAMP_WITHOUT_DRIVER_EXE) and checks
// what the entry's database handle leaves behind: standard error, the exit status, the files of
// the working directory, and the system calls that strace sees.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "log/zone/tzif.h"
#include "log/zone/zone_testing.h"
#include "tests/support/subprocess.h"

namespace {

using ::testing::IsEmpty;
using ::testing::MatchesRegex;

constexpr char kStamp[] = STAMP_EXE;
constexpr char kStampWithoutDriver[] = STAMP_WITHOUT_DRIVER_EXE;

constexpr char kReportPattern[] =
    "Version \\.\\.\\.\\.\\.\\.\\.\\.\\.\\.\\.:  [^\n]*\n"
    "Git commit hash \\.\\.\\.:  [^\n]*\n"
    "Build date/time \\.\\.\\.:  [^\n]*\n";
constexpr char kUnknownDriver[] = "sql: unknown driver \"sqlite3\" (forgotten import?)";

using stamp::test::Launch;
using stamp::test::Outcome;

// Runs l with standard input /dev/null and standard output and error captured in memory files
// unless l says otherwise. A child still running after a minute is killed and reported as timed
// out: a run that blocks (on a FIFO it should never have opened) fails instead of hanging the
// suite.
Outcome RunChild(Launch l) {
  l.timeout = std::chrono::minutes(1);
  return stamp::test::Run(l);
}

// The test's environment without TZ, with the given entries added.
std::vector<std::string> Env(const std::vector<std::string>& extra = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("TZ=")) continue;
    env.emplace_back(*e);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// A fresh empty directory, removed with what it holds at scope end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "stamp_entry_XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

 private:
  std::string path_;
};

std::string StatusText(const Outcome& o) {
  std::ostringstream s;
  if (o.timed_out) s << "timed out; ";
  if (WIFEXITED(o.status)) s << "exit " << WEXITSTATUS(o.status);
  if (WIFSIGNALED(o.status)) s << "signal " << WTERMSIG(o.status);
  s << "\nstdout:\n" << o.out << "stderr:\n" << o.err;
  return s.str();
}

TEST(StampEntryTest, NormalRunReportsAndCreatesNoFile) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  Outcome o = RunChild({.argv = {kStamp}, .env = Env(), .cwd = dir.path()});
  ASSERT_TRUE(WIFEXITED(o.status)) << StatusText(o);
  EXPECT_EQ(WEXITSTATUS(o.status), 0) << StatusText(o);
  EXPECT_THAT(o.out, MatchesRegex(kReportPattern));
  EXPECT_EQ(o.err, "");
  EXPECT_THAT(dir.Entries(), IsEmpty());
}

// ---- Under strace ----

std::optional<std::string> FindStrace() {
  const char* path = getenv("PATH");  // NOLINT(concurrency-mt-unsafe): the test has one thread
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string d;
  while (std::getline(dirs, d, ':')) {
    std::string candidate = d + "/strace";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

struct Traced {
  Outcome outcome;
  std::vector<std::string> lines;  // strace's, one system call each
};

// Runs argv under strace, following every thread, and returns the calls it saw.
Traced RunTraced(const std::string& strace, const std::vector<std::string>& argv,
                 const std::vector<std::string>& env, const std::string& cwd) {
  TempDir log_dir;
  const std::string log = log_dir.path() + "/trace";
  Launch l{.argv = {strace, "-f", "-qq", "-s", "4096", "-e", "signal=none", "-e",
                    "trace=write,open,openat,openat2,creat,clone,clone3", "-o", log},
           .env = env,
           .cwd = cwd};
  l.argv.insert(l.argv.end(), argv.begin(), argv.end());
  Traced t;
  t.outcome = RunChild(l);
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) t.lines.push_back(line);
  return t;
}

// The strace lines whose call, after the thread id, starts with one of the prefixes.
std::vector<std::string> Calls(const Traced& t, std::initializer_list<std::string_view> prefixes) {
  std::vector<std::string> found;
  for (const std::string& line : t.lines) {
    std::string_view call = line;
    call.remove_prefix(std::min(call.find_first_not_of("0123456789 "), call.size()));
    for (std::string_view prefix : prefixes) {
      if (call.starts_with(prefix)) {
        found.push_back(line);
        break;
      }
    }
  }
  return found;
}

// Opens of anything but the dynamic loader's libraries and the run time's /proc and /sys reads
// (sanitizer builds are linked dynamically and read those; ThreadSanitizer's run time also
// makes a scratch file of its own in /tmp).
std::vector<std::string> ForeignOpens(const Traced& t) {
  std::vector<std::string> foreign;
  for (const std::string& line : Calls(t, {"open(", "openat(", "openat2(", "creat("})) {
    const size_t quote = line.find('"');
    const std::string_view path =
        quote == std::string::npos ? std::string_view() : std::string_view(line).substr(quote + 1);
    bool allowed = false;
    for (std::string_view dir :
         {"/lib", "/usr/lib", "/etc/ld.so.", "/proc/", "/sys/", "/tmp/tsan."}) {
      allowed = allowed || path.starts_with(dir);
    }
    if (!allowed) foreign.push_back(line);
  }
  return foreign;
}

// ThreadSanitizer's run time starts a thread of its own beside the program's first one. The
// executables are built with the same sanitizer as this test.
#if defined(__SANITIZE_THREAD__)
constexpr size_t kRunTimeThreads = 1;
#else
constexpr size_t kRunTimeThreads = 0;
#endif

class StampTraceTest : public testing::Test {
 protected:
  void SetUp() override {
    std::optional<std::string> found = FindStrace();
    if (!found) GTEST_SKIP() << "strace is not installed";
    strace_ = *found;
    Outcome probe =
        RunChild({.argv = {strace_, "-qq", "-o", "/dev/null", "/bin/true"}, .env = Env()});
    if (!WIFEXITED(probe.status) || WEXITSTATUS(probe.status) != 0) {
      GTEST_SKIP() << "strace cannot trace here (ptrace not permitted?): " << probe.err;
    }
  }

  std::string strace_;
};

TEST_F(StampTraceTest, NormalRunWritesThreeLinesAndOpensNoZoneOrDatabaseFile) {
  TempDir dir;
  Traced t = RunTraced(strace_, {kStamp}, Env(), dir.path());
  ASSERT_TRUE(WIFEXITED(t.outcome.status)) << StatusText(t.outcome);
  EXPECT_EQ(WEXITSTATUS(t.outcome.status), 0) << StatusText(t.outcome);
  EXPECT_THAT(t.outcome.out, MatchesRegex(kReportPattern));
  EXPECT_EQ(t.outcome.err, "");

  EXPECT_EQ(Calls(t, {"write(1,"}).size(), 3u) << testing::PrintToString(t.lines);
  EXPECT_THAT(Calls(t, {"write(2,"}), IsEmpty());
  // The handle's connection-opener task, and no other of the program's own.
  EXPECT_EQ(Calls(t, {"clone(", "clone3("}).size(), 1u + kRunTimeThreads);
  EXPECT_THAT(ForeignOpens(t), IsEmpty());
  EXPECT_THAT(dir.Entries(), IsEmpty());
}

TEST_F(StampTraceTest, NoZoneFileIsOpenedEvenWhenTZNamesOne) {
  TempDir dir;
  const std::string zones[] = {"TZ=Asia/Tokyo", "TZ=:America/New_York",
                               "TZ=/usr/share/zoneinfo/Europe/Berlin", "TZ=:/etc/localtime",
                               "TZ=UTC"};
  for (const std::string& tz : zones) {
    SCOPED_TRACE(tz);
    Traced t = RunTraced(strace_, {kStamp}, Env({tz}), dir.path());
    ASSERT_TRUE(WIFEXITED(t.outcome.status)) << StatusText(t.outcome);
    EXPECT_EQ(WEXITSTATUS(t.outcome.status), 0);
    EXPECT_EQ(t.outcome.err, "");
    EXPECT_EQ(Calls(t, {"write(1,"}).size(), 3u);
    EXPECT_THAT(ForeignOpens(t), IsEmpty());
  }
}

TEST_F(StampTraceTest, FailurePathStartsNoTaskAndOpensAtMostOneZoneFile) {
  Traced t = RunTraced(strace_, {kStampWithoutDriver}, Env({"TZ=Asia/Tokyo"}), "");
  ASSERT_TRUE(WIFEXITED(t.outcome.status)) << StatusText(t.outcome);
  EXPECT_EQ(WEXITSTATUS(t.outcome.status), 1) << StatusText(t.outcome);
  EXPECT_EQ(Calls(t, {"write(1,"}).size(), 3u);
  EXPECT_EQ(Calls(t, {"write(2,"}).size(), 1u);
  // No handle, so no connection-opener task.
  EXPECT_THAT(Calls(t, {"clone(", "clone3("}), IsEmpty());
  // Only the logger's header reads the local zone.
  EXPECT_LE(ForeignOpens(t).size(), 1u) << testing::PrintToString(ForeignOpens(t));
}

// ---- TZ naming a FIFO ----

TEST(StampEntryTest, NormalRunNeverOpensTheZoneFileThatTZNames) {
  // Opening a FIFO that has no writer blocks, so a run that read the zone would never end.
  TempDir dir;
  const std::string fifo = dir.path() + "/zone";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& tz : {"TZ=" + fifo, "TZ=:" + fifo}) {
    SCOPED_TRACE(tz);
    Outcome o = RunChild({.argv = {kStamp}, .env = Env({tz})});
    ASSERT_FALSE(o.timed_out) << "stamp opened the zone file that TZ names";
    ASSERT_TRUE(WIFEXITED(o.status)) << StatusText(o);
    EXPECT_EQ(WEXITSTATUS(o.status), 0);
    EXPECT_THAT(o.out, MatchesRegex(kReportPattern));
    EXPECT_EQ(o.err, "");
  }
}

// ---- The failure path ----

// The logger's header for the instant t, as the C library presents it in zone tz. Changes the
// environment for a moment, which is safe while the test runs on one thread.
// NOLINTBEGIN(concurrency-mt-unsafe)
std::string HeaderAt(time_t t, const char* tz) {
  std::optional<std::string> saved;
  if (const char* old = getenv("TZ")) saved = old;
  setenv("TZ", tz, 1);
  tzset();
  struct tm tm;
  localtime_r(&t, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  return buf;
}
// NOLINTEND(concurrency-mt-unsafe)

time_t RealtimeSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

// Whether header is the logger's header, in zone tz, for an instant from before to after: the
// clock may tick between the run and the readings around it.
bool HeaderMatches(const std::string& header, time_t before, time_t after, const char* tz) {
  for (time_t t = before; t <= after; ++t) {
    if (header == HeaderAt(t, tz)) return true;
  }
  return false;
}

// Runs l, which is to take the failure path: the report on standard output, then the 70-byte fatal
// line whose header shows the local time in tz (as the C library reads TZ), and status 1.
void ExpectFatalLine(const Launch& l, const char* tz) {
  // The logger reads CLOCK_REALTIME; time() may read a coarser clock that lags it by a tick.
  const time_t before = RealtimeSeconds();
  const Outcome o = RunChild(l);
  const time_t after = RealtimeSeconds();
  ASSERT_TRUE(WIFEXITED(o.status)) << StatusText(o);
  EXPECT_EQ(WEXITSTATUS(o.status), 1) << StatusText(o);
  EXPECT_THAT(o.out, MatchesRegex(kReportPattern));
  ASSERT_EQ(o.err.size(), 70u) << o.err;
  EXPECT_EQ(o.err.substr(20), std::string(kUnknownDriver) + "\n");
  EXPECT_TRUE(HeaderMatches(o.err.substr(0, 20), before, after, tz)) << o.err;
}

TEST(StampWithoutDriverTest, FatalLineCarriesTheErrorAfterTheLocalTimeOfTZ) {
  const char* zones[] = {"UTC", "Asia/Tokyo", "America/New_York", "Australia/Lord_Howe"};
  for (const char* tz : zones) {
    SCOPED_TRACE(tz);
    ExpectFatalLine({.argv = {kStampWithoutDriver}, .env = Env({std::string("TZ=") + tz})}, tz);
  }
}

// A zone archive holding "Big/Zone", 9 hours east of UTC, in 10 MiB of zone data, as long as a
// zone file may be, which the logger reads into memory whole before decoding it.
std::string BigZoneArchive() {
  namespace zt = stamp::test;
  zt::TzifSpec spec;
  spec.offsets = {9 * 3600};
  spec.footer = "JST-9";
  // Transitions a minute apart from 1970 on, all to that offset, of 9 bytes each.
  const size_t count = (stamp::log::kMaxTzifBytes - zt::MakeTzif(spec).size()) / 9;
  for (size_t i = 0; i < count; ++i) {
    spec.times.push_back(static_cast<int64_t>(i) * 60);
    spec.types.push_back(0);
  }
  return zt::MakeZip({{"Big/Zone", zt::MakeTzif(spec)}});
}

// The smallest address space, to 256 KiB, in which l's run still writes its 70-byte fatal line
// and exits with status 1; none when even 256 MiB is not enough (a sanitizer's run time reserves
// far more).
std::optional<uint64_t> SmallestAddressSpace(Launch l) {
  const auto fits = [&l](uint64_t bytes) {
    l.address_space = bytes;
    const Outcome o = RunChild(l);
    return WIFEXITED(o.status) && WEXITSTATUS(o.status) == 1 && o.err.size() == 70;
  };
  uint64_t fails = 0;
  uint64_t fit = uint64_t{256} << 20;
  if (!fits(fit)) return std::nullopt;
  while (fit - fails > (uint64_t{256} << 10)) {
    const uint64_t mid = fails + (fit - fails) / 2;
    (fits(mid) ? fit : fails) = mid;
  }
  return fit;
}

TEST(StampWithoutDriverTest, FatalLineIsWrittenInUTCWhenChoosingTheZoneRunsOutOfMemory) {
  TempDir root;
  ASSERT_FALSE(root.path().empty());
  std::filesystem::create_directories(root.path() + "/lib/time");
  std::ofstream(root.path() + "/lib/time/zoneinfo.zip", std::ios::binary) << BigZoneArchive();
  const Launch big_zone{.argv = {kStampWithoutDriver},
                        .env = Env({"TZ=Big/Zone", "STAMPROOT=" + root.path()})};

  // What a failing run needs without reading any zone data.
  Launch utc = big_zone;
  utc.env = Env({"TZ=UTC"});
  const std::optional<uint64_t> least = SmallestAddressSpace(utc);
  if (!least) GTEST_SKIP() << "stamp_without_driver does not run in 256 MiB of address space";

  struct Case {
    const char* what;
    uint64_t address_space;
    const char* zone;  // as the C library reads TZ
  };
  const Case cases[] = {
      {"unlimited: the archive's zone is read", 0, "JST-9"},
      {"room for all but the zone data", *least + (uint64_t{4} << 20), "UTC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Launch l = big_zone;
    l.address_space = c.address_space;
    ExpectFatalLine(l, c.zone);
  }
}

TEST(StampWithoutDriverTest, StandardErrorWithoutAReaderEndsTheProcessBySigpipe) {
  // Whatever the process inherited for the signal.
  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGPIPE inherited ignored" : "SIGPIPE inherited at its default");
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    close(p[0]);  // The reader is gone before the run starts.
    Outcome o = RunChild(
        {.argv = {kStampWithoutDriver},
         .env = Env(),
         .err = p[1],
         .sigpipe = ignored ? stamp::test::Sigpipe::kIgnored : stamp::test::Sigpipe::kDefault});
    close(p[1]);
    ASSERT_TRUE(WIFSIGNALED(o.status)) << StatusText(o);
    EXPECT_EQ(WTERMSIG(o.status), SIGPIPE);
    EXPECT_THAT(o.out, MatchesRegex(kReportPattern));
  }
}

}  // namespace
