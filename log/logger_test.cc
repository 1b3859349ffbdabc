#include "log/logger.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "log/base/alloc_count.h"
#include "log/base/error.h"
#include "log/base/process.h"
#include "log/file.h"
#include "log/fmt.h"
#include "log/zone/zone_testing.h"

namespace stamp::log {
namespace {

// 2024-03-07 09:05:02.123456789 UTC.
constexpr Time kMarch7 = {1709802302, 123456789};

constinit Time fixed_now = kMarch7;
Time FixedNow() { return fixed_now; }

// The bytes of a zone file for a zone 9 hours east of UTC all year round, with no transitions:
// a version 2 file whose footer rule "JST-9" decides every instant.
std::string PlusNineZoneBytes() {
  test::TzifSpec s;
  s.offsets = {9 * 3600};
  s.footer = "JST-9";
  return test::MakeTzif(s);
}

// A zone file 9 hours east of UTC, written once per process; its path.
const std::string& PlusNineZonePath() {
  static const std::string* const path = [] {
    auto* p =
        new std::string(::testing::TempDir() + "logger_test_plus9." + std::to_string(getpid()));
    std::ofstream(*p, std::ios::binary) << PlusNineZoneBytes();
    return p;
  }();
  return *path;
}

// Local times in this process are 9 hours east of UTC, so that they differ from flag 32's. The
// local zone is chosen once per process, so every test that may show a local time calls this
// first.
void UsePlusNineLocalZone() {
  // The tests set "TZ" only while no other thread of theirs runs.
  ASSERT_EQ(setenv("TZ", PlusNineZonePath().c_str(), 1), 0);  // NOLINT(concurrency-mt-unsafe)
}

// The standard streams and the standard logger, made once per process as the start-up list does.
void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    InitStreams();
    InitStandardLogger();
  });
}

// Keeps each Write whole; fails every Write with `fail` when it is present.
class Recorder final : public Writer {
 public:
  WriteResult Write(std::string_view p) override {
    writes.emplace_back(p);
    if (fail) return WriteResult{0, fail};
    return WriteResult{static_cast<int64_t>(p.size()), Error()};
  }
  std::vector<std::string> writes;
  Error fail;
};

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UsePlusNineLocalZone();
    fixed_now = kMarch7;
    SetNowForTesting(FixedNow);
  }
  void TearDown() override { SetNowForTesting(nullptr); }
};

// Death tests run first, while the process has a single thread.
using LoggerDeathTest = LoggerTest;

TEST_F(LoggerTest, FlagCombinations) {
  struct Row {
    int64_t flags;
    std::string prefix;
    CallSite site;
    std::string want;
  };
  const CallSite site("a/b/c.x", 12);
  const CallSite unknown(nullptr, 0);
  const Row rows[] = {
      {0, "", site, "msg\n"},
      {0, "P: ", site, "P: msg\n"},
      {64, "P: ", site, "P: msg\n"},
      {1 | 32, "", site, "2024/03/07 msg\n"},
      {2 | 32, "", site, "09:05:02 msg\n"},
      {4 | 32, "", site, "09:05:02.123456 msg\n"},
      {2 | 4 | 32, "", site, "09:05:02.123456 msg\n"},
      {1 | 2 | 32, "", site, "2024/03/07 09:05:02 msg\n"},
      {1 | 2 | 4 | 32, "", site, "2024/03/07 09:05:02.123456 msg\n"},
      // Without flag 32 the local zone, 9 hours east.
      {1 | 2, "", site, "2024/03/07 18:05:02 msg\n"},
      {1 | 4, "", site, "2024/03/07 18:05:02.123456 msg\n"},
      {8, "", site, "a/b/c.x:12: msg\n"},
      {16, "", site, "c.x:12: msg\n"},
      {8 | 16, "", site, "c.x:12: msg\n"},
      {16, "", CallSite("/c.x", 7), "/c.x:7: msg\n"},
      {16, "", CallSite("/a/c.x", 7), "c.x:7: msg\n"},
      {16, "", CallSite("c.x", 7), "c.x:7: msg\n"},
      {8, "", CallSite("/abs/c.x", 7), "/abs/c.x:7: msg\n"},
      {8, "", unknown, "???:0: msg\n"},
      {16, "", unknown, "???:0: msg\n"},
      {1 | 2 | 16 | 32, "P: ", site, "P: 2024/03/07 09:05:02 c.x:12: msg\n"},
      {1 | 2 | 16 | 32 | 64, "P: ", site, "2024/03/07 09:05:02 c.x:12: P: msg\n"},
      {1 | 2 | 64, "P: ", site, "2024/03/07 18:05:02 P: msg\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message()
                 << "flags " << row.flags << " prefix \"" << row.prefix << "\"");
    Recorder rec;
    auto logger = New(&rec, row.prefix, row.flags);
    EXPECT_FALSE(logger->Output(1, "msg", row.site));
    ASSERT_EQ(rec.writes.size(), 1u);
    EXPECT_EQ(rec.writes[0], row.want);
  }
}

TEST_F(LoggerTest, DateAndClockFields) {
  struct Row {
    Time t;
    std::string want;  // the header
  };
  const Row rows[] = {
      {kMarch7, "2024/03/07 09:05:02.123456 "},
      {{981173106, 0}, "2001/02/03 04:05:06.000000 "},           // every field below 10
      {{1733007529, 999999999}, "2024/11/30 22:58:49.999999 "},  // microseconds truncated
      {{0, 1000}, "1970/01/01 00:00:00.000001 "},
      {{0, 999}, "1970/01/01 00:00:00.000000 "},
      {{-30610224001, 0}, "0999/12/31 23:59:59.000000 "},  // year below 1000
      {{-30610224000, 0}, "1000/01/01 00:00:00.000000 "},
      {{253402300799, 0}, "9999/12/31 23:59:59.000000 "},
      {{253402300800, 0}, "10000/01/01 00:00:00.000000 "},  // a fifth year digit
      {{-62167219200, 0}, "0000/01/01 00:00:00.000000 "},
      {{-62167219201, 0}, "-0001/12/31 23:59:59.000000 "},  // a sign, then four digits
  };
  Recorder rec;
  auto logger = New(&rec, "", Logger::kDate | Logger::kMicroseconds | Logger::kUTC);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    fixed_now = row.t;
    rec.writes.clear();
    EXPECT_FALSE(logger->Output(1, "x"));
    ASSERT_EQ(rec.writes.size(), 1u);
    EXPECT_EQ(rec.writes[0], row.want + "x\n");
  }
}

TEST_F(LoggerTest, StandardHeaderIsTwentyCharactersForFourDigitYears) {
  Recorder rec;
  auto logger = New(&rec, "", Logger::kStdFlags | Logger::kUTC);
  for (Time t : {kMarch7, Time{-30610224000, 0}, Time{253402300799, 0}}) {
    fixed_now = t;
    rec.writes.clear();
    EXPECT_FALSE(logger->Output(1, "m"));
    ASSERT_EQ(rec.writes.size(), 1u);
    EXPECT_EQ(rec.writes[0].size(), 20u + 2u) << rec.writes[0];
  }
  fixed_now = Time{253402300800, 0};
  rec.writes.clear();
  EXPECT_FALSE(logger->Output(1, "m"));
  EXPECT_EQ(rec.writes.at(0), "10000/01/01 00:00:00 m\n");
}

TEST_F(LoggerTest, MessageAndNewline) {
  struct Row {
    std::string text;
    std::string want;  // after the header
  };
  // One logger for all rows, longest line first: the reused buffer must not leak old bytes.
  const Row rows[] = {
      {std::string(300, 'z'), std::string(300, 'z') + "\n"},
      {"", "\n"},
      {"msg", "msg\n"},
      {"msg\n", "msg\n"},
      {"\n", "\n"},
      {"msg\n\n", "msg\n\n"},
      {"a\nb", "a\nb\n"},
      {"a\nb\n", "a\nb\n"},
  };
  Recorder rec;
  auto logger = New(&rec, "", Logger::kStdFlags | Logger::kUTC);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    rec.writes.clear();
    EXPECT_FALSE(logger->Output(1, row.text));
    ASSERT_EQ(rec.writes.size(), 1u);
    EXPECT_EQ(rec.writes[0], "2024/03/07 09:05:02 " + row.want);
  }
}

TEST_F(LoggerTest, OutputReturnsTheWriteError) {
  Recorder rec;
  rec.fail = NewError("disk full");
  auto logger = New(&rec, "", Logger::kStdFlags);
  EXPECT_EQ(logger->Output(1, "x"), rec.fail);
  EXPECT_EQ(rec.writes.size(), 1u);
}

TEST_F(LoggerTest, CallSiteDefaultsToTheCallOfOutput) {
  Recorder rec;
  auto logger = New(&rec, "", Logger::kShortFile);
  const int line = __LINE__ + 1;
  EXPECT_FALSE(logger->Output(1, "here"));
  EXPECT_EQ(rec.writes.at(0), "logger_test.cc:" + std::to_string(line) + ": here\n");
}

CallSite SiteOf(FatalOperand operand) { return operand.site(); }

TEST(FatalOperandTest, RecordsTheCallOfTheFunctionItIsPassedTo) {
  const int line = __LINE__ + 1;
  const CallSite site = SiteOf(NewError("e"));
  EXPECT_EQ(site.line, line);
  EXPECT_EQ(std::string_view(site.file).substr(std::string_view(site.file).rfind('/') + 1),
            "logger_test.cc");
}

TEST(DiscardTest, DropsEverythingWithoutError) {
  WriteResult res = Discard().Write("abc");
  EXPECT_EQ(res.n, 3);
  EXPECT_FALSE(res.err);
  Recorder rec;
  EXPECT_EQ(New(&Discard(), "", 0)->IsDiscardForTesting(), 1);
  EXPECT_EQ(New(&rec, "", 0)->IsDiscardForTesting(), 0);
  EXPECT_FALSE(New(&Discard(), "p", Logger::kStdFlags | Logger::kUTC)->Output(1, "x"));
}

TEST(NowTest, ReadsTheRealTimeClock) {
  timespec before;
  timespec after;
  clock_gettime(CLOCK_REALTIME, &before);
  const Time now = Now();
  clock_gettime(CLOCK_REALTIME, &after);
  EXPECT_GE(now.sec, before.tv_sec);
  EXPECT_LE(now.sec, after.tv_sec);
  EXPECT_GE(now.nsec, 0);
  EXPECT_LT(now.nsec, 1000000000);
}

// The lines of concurrent callers never overlap in the destination: each Write runs inside the
// logger's lock, so a destination's own write lock (a File's) is always taken after it.
TEST_F(LoggerTest, WriteRunsInsideTheLoggersLock) {
  class OverlapDetector final : public Writer {
   public:
    WriteResult Write(std::string_view p) override {
      if (busy.exchange(true)) overlaps.fetch_add(1);
      std::this_thread::yield();
      lines.push_back(std::string(p));
      busy.store(false);
      return WriteResult{static_cast<int64_t>(p.size()), Error()};
    }
    std::atomic<bool> busy{false};
    std::atomic<int> overlaps{0};
    std::vector<std::string> lines;
  };
  OverlapDetector dest;
  auto logger = New(&dest, "", Logger::kStdFlags | Logger::kUTC);
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&logger, i] {
      for (int j = 0; j < kLines; ++j) {
        static_cast<void>(logger->Output(1, "thread " + std::to_string(i)));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(dest.overlaps.load(), 0);
  ASSERT_EQ(dest.lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const std::string& line : dest.lines) {
    EXPECT_EQ(line.substr(0, 27), "2024/03/07 09:05:02 thread ");
    EXPECT_EQ(line.size(), 29u) << line;
  }
}

// Concurrent lines through a File: under ThreadSanitizer this checks the order of the logger's
// lock and the stream's write lock.
TEST_F(LoggerTest, ConcurrentLinesThroughAFile) {
  const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::unique_ptr<File> f = NewFile(fd, "/dev/null");
  auto logger = New(f.get(), "", Logger::kStdFlags);
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&logger] {
      for (int j = 0; j < 200; ++j) EXPECT_FALSE(logger->Output(1, "line"));
    });
  }
  for (std::thread& t : threads) t.join();
}

// A clock that writes a line through the same logger the first time it is read: were the time read
// inside the logger's lock, that line would wait for the lock forever (and the alarm would end the
// child).
Logger* reentered_logger = nullptr;
Time ReenteringNow() {
  static bool inside = false;
  if (!inside) {
    inside = true;
    static_cast<void>(reentered_logger->Output(1, "inner"));
  }
  return kMarch7;
}

TEST_F(LoggerDeathTest, TimeIsReadBeforeTheLock) {
  EXPECT_EXIT(
      {
        alarm(10);
        Recorder rec;
        reentered_logger = New(&rec, "", Logger::kTime | Logger::kUTC).release();
        SetNowForTesting(ReenteringNow);
        static_cast<void>(reentered_logger->Output(1, "outer"));
        const bool ok = rec.writes.size() == 2 && rec.writes[0] == "09:05:02 inner\n" &&
                        rec.writes[1] == "09:05:02 outer\n";
        _exit(ok ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// What the replaced write system call saw.
struct SyscallLog {
  std::mutex mu;
  std::vector<std::pair<int, std::string>> calls;
};
SyscallLog* syscall_log = nullptr;

ssize_t RecordingWrite(int fd, const void* buf, size_t count) {
  std::lock_guard<std::mutex> lock(syscall_log->mu);
  syscall_log->calls.emplace_back(fd, std::string(static_cast<const char*>(buf), count));
  return static_cast<ssize_t>(count);
}

TEST_F(LoggerTest, StandardLoggerWritesEachLineToStandardErrorInOneWrite) {
  InitOnce();
  ASSERT_NE(Std(), nullptr);
  EXPECT_EQ(Std()->IsDiscardForTesting(), 0);
  SyscallLog log;
  syscall_log = &log;
  SetWriteSyscallForTesting(RecordingWrite);
  const Error e1 = Std()->Output(2, "first");
  const Error e2 = Std()->Output(2, "two\nlines");
  SetWriteSyscallForTesting(nullptr);
  syscall_log = nullptr;
  EXPECT_FALSE(e1);
  EXPECT_FALSE(e2);
  ASSERT_EQ(log.calls.size(), 2u);
  EXPECT_EQ(log.calls[0], std::make_pair(2, std::string("2024/03/07 18:05:02 first\n")));
  EXPECT_EQ(log.calls[1], std::make_pair(2, std::string("2024/03/07 18:05:02 two\nlines\n")));
}

ssize_t FailingWrite(int, const void*, size_t) {
  errno = EIO;
  return -1;
}

TEST_F(LoggerDeathTest, FatalWritesOneLineAndExitsWithStatusOne) {
  InitOnce();
  EXPECT_EXIT(Fatal(NewError("sql: unknown driver \"x\" (forgotten import?)")),
              ::testing::ExitedWithCode(1),
              "^2024/03/07 18:05:02 sql: unknown driver \"x\" \\(forgotten import\\?\\)\n$");
  EXPECT_EXIT(Fatal("n=", 3, 4, NewError("e")), ::testing::ExitedWithCode(1),
              "^2024/03/07 18:05:02 n=3 4 e\n$");
  EXPECT_EXIT(Fatal(), ::testing::ExitedWithCode(1), "^2024/03/07 18:05:02 \n$");
  // One text alone is the message, not a call site.
  EXPECT_EXIT(Fatal("only a text"), ::testing::ExitedWithCode(1),
              "^2024/03/07 18:05:02 only a text\n$");
}

TEST_F(LoggerDeathTest, FatalExitsWithStatusOneWhenTheWriteFails) {
  InitOnce();
  EXPECT_EXIT(
      {
        close(2);
        Fatal("lost");
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(
      {
        SetWriteSyscallForTesting(FailingWrite);
        Fatal("lost");
      },
      ::testing::ExitedWithCode(1), "");
}

// An error whose text is long enough to be allocated each time it is asked for.
class AllocatedText final : public ErrorRep {
 public:
  std::string Text() const override { return std::string(100, 'y'); }
};

// An error whose text changes after it was first asked for.
class ChangingText final : public ErrorRep {
 public:
  std::string Text() const override { return calls_++ == 0 ? "first" : "again"; }

 private:
  mutable int calls_ = 0;
};

// Passes each Write through to the real system call in brackets, to show where one ends, without
// allocating.
ssize_t BracketingWrite(int fd, const void* buf, size_t count) {
  static_cast<void>(::write(fd, "[", 1));
  const ssize_t n = ::write(fd, buf, count);
  static_cast<void>(::write(fd, "]", 1));
  return n;
}

std::string WithoutBrackets(std::string s) {
  std::erase(s, '[');
  std::erase(s, ']');
  return s;
}

TEST_F(LoggerDeathTest, FatalWritesItsLineInUTCWhenNoMemoryIsLeft) {
  InitOnce();
  // Made while memory lasts.
  const Error plain = NewError("sql: unknown driver \"x\" (forgotten import?)");
  const Error wrapping = Errorf("outer: %w", NewError("inner"));
  const Error allocated(std::make_shared<AllocatedText>());
  const std::string long_text(5000, 'x');
  using ::testing::Eq;
  struct Case {
    const char* what;
    void (*fatal)(const Error&, const Error&, const Error&, const std::string&);
    ::testing::Matcher<const std::string&> err;
  };
  const Case cases[] = {
      {"one error",
       [](const Error& e, const Error&, const Error&, const std::string&) { Fatal(e); },
       Eq("[2024/03/07 09:05:02 sql: unknown driver \"x\" (forgotten import?)\n]")},
      // A text that can't be had without allocating keeps its place empty.
      {"operands of every kind",
       [](const Error&, const Error& w, const Error& a, const std::string&) {
         Fatal("n=", 3, -4, UINT64_MAX, true, nullptr, Error(), w, a, ".");
       },
       Eq("[2024/03/07 09:05:02 n=3 -4 18446744073709551615 true <nil> <nil> outer: inner .\n]")},
      {"a text ending in a newline",
       [](const Error&, const Error&, const Error&, const std::string&) {
         Fatal(std::string_view("done\n"));
       },
       Eq("[2024/03/07 09:05:02 done\n]")},
      {"no operands", [](const Error&, const Error&, const Error&, const std::string&) { Fatal(); },
       Eq("[2024/03/07 09:05:02 \n]")},
      {"a line longer than the fixed storage",
       [](const Error&, const Error&, const Error&, const std::string& t) { Fatal(t); },
       ::testing::ResultOf(WithoutBrackets, Eq("2024/03/07 09:05:02 " + long_text + "\n"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          SetWriteSyscallForTesting(BracketingWrite);
          test::RefuseAllocations(true);
          c.fatal(plain, wrapping, allocated, long_text);
        },
        ::testing::ExitedWithCode(1), c.err);
  }
}

// Throws on the first call, as a Write that runs out of memory would; writes from the second on.
ssize_t ThrowingOnceWrite(int fd, const void* buf, size_t count) {
  static bool thrown = false;
  if (!thrown) {
    thrown = true;
    throw std::bad_alloc();
  }
  return ::write(fd, buf, count);
}

TEST_F(LoggerDeathTest, FatalWritesTheTextItMadeInUTCWhenOutputFails) {
  InitOnce();
  // The text is made once: the line shows the error's first text.
  const Error changing(std::make_shared<ChangingText>());
  EXPECT_EXIT(
      {
        SetWriteSyscallForTesting(ThrowingOnceWrite);
        Fatal("n=", 3, changing);
      },
      ::testing::ExitedWithCode(1), "^2024/03/07 09:05:02 n=3 first\n$");
}

void SayAtExit() { static_cast<void>(write(2, "atexit ran", 10)); }

TEST(ExitDeathTest, EndsEveryThreadAtOnceWithTheLowEightBits) {
  EXPECT_EXIT(
      {
        atexit(SayAtExit);
        std::thread([] {
          for (;;) pause();
        }).detach();
        Exit(257);
      },
      ::testing::ExitedWithCode(1), ::testing::Not(::testing::HasSubstr("atexit ran")));
}

// Making the standard logger and writing lines that show no local time leave the local zone
// unchosen: "TZ" is read at the first local time, in a fresh process.
TEST(LoggerZoneDeathTest, LocalZoneIsChosenAtTheFirstLocalTime) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no zone chosen yet
  const std::string& zone = PlusNineZonePath();
  EXPECT_EXIT(
      {
        setenv("TZ", "UTC", 1);  // NOLINT(concurrency-mt-unsafe): one thread
        SetNowForTesting(FixedNow);
        InitStreams();
        InitStandardLogger();
        Recorder rec;
        for (int64_t flags : {int64_t{0}, Logger::kStdFlags | Logger::kUTC,
                              Logger::kMicroseconds | Logger::kUTC, Logger::kLongFile}) {
          static_cast<void>(New(&rec, "p", flags)->Output(1, "not local"));
        }
        setenv("TZ", zone.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): one thread
        static_cast<void>(Std()->Output(1, "local"));
        Exit(0);
      },
      ::testing::ExitedWithCode(0), "^2024/03/07 18:05:02 local\n$");
  GTEST_FLAG_SET(death_test_style, style);
}

// A zone 9 hours east of UTC in zone data of some 4.5 KiB, read into memory in one piece; its path,
// written once per process.
const std::string& LargerPlusNineZonePath() {
  static const std::string* const path = [] {
    test::TzifSpec s;
    s.offsets = {9 * 3600};
    s.footer = "JST-9";
    for (int i = 0; i < 500; ++i) {
      s.times.push_back(int64_t{i} * 60);
      s.types.push_back(0);
    }
    auto* p = new std::string(::testing::TempDir() + "logger_test_larger_plus9." +
                              std::to_string(getpid()));
    std::ofstream(*p, std::ios::binary) << test::MakeTzif(s);
    return p;
  }();
  return *path;
}

// Running out of memory while the local zone is chosen leaves it UTC for the rest of the process.
TEST(LoggerZoneDeathTest, ZoneThatCannotBeLoadedForWantOfMemoryIsUTCForGood) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no zone chosen yet
  const std::string& zone = LargerPlusNineZonePath();
  struct Case {
    const char* what;
    size_t fail_above;
    const char* lines;
  };
  const Case cases[] = {
      {"memory enough", SIZE_MAX, "^2024/03/07 18:05:02 first\n2024/03/07 18:05:02 again\n$"},
      // The lines need less; the zone data does not fit.
      {"no allocation above 1 KiB", 1024,
       "^2024/03/07 09:05:02 first\n2024/03/07 09:05:02 again\n$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          setenv("TZ", zone.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): one thread
          SetNowForTesting(FixedNow);
          InitStreams();
          InitStandardLogger();
          test::RefuseAllocationsAbove(c.fail_above);
          static_cast<void>(Std()->Output(1, "first"));
          test::RefuseAllocations(false);
          static_cast<void>(Std()->Output(1, "again"));
          Exit(0);
        },
        ::testing::ExitedWithCode(0), c.lines);
  }
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace stamp::log
