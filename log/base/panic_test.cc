#include "log/base/panic.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "log/base/process.h"

// While set, every operator new fails, as when memory has run out.
std::atomic<bool> g_refuse_new{false};

// The replacements pair malloc with free; GCC sees only the operators' names and warns.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  void* p = g_refuse_new.load() ? nullptr : std::malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t /*size*/) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace stamp::log {
namespace {

// Writes its mark to standard error when it is released, so the order of releases and report
// shows in the output.
struct Release {
  const char* mark;
  ~Release() { (void)!write(2, mark, strlen(mark)); }
};

TEST(PanicDeathTest, ReleasesRunBeforeTheReportAndStatusIsTwo) {
  EXPECT_EXIT(RunTask([] {
                Release outer{"outer-released\n"};
                Release inner{"inner-released\n"};
                Panic("sql: something misused");
              }),
              testing::ExitedWithCode(2),
              "^inner-released\nouter-released\npanic: sql: something misused\n\n");
}

TEST(PanicDeathTest, OtherExceptionsAreUnrecoveredFailuresToo) {
  EXPECT_EXIT(RunTask([] { throw std::runtime_error("boom"); }), testing::ExitedWithCode(2),
              "^panic: boom\n\n");
}

TEST(PanicDeathTest, TheReportNeedsNoMemory) {
  EXPECT_EXIT(RunTask([] {
                g_refuse_new = true;
                throw std::bad_alloc();
              }),
              testing::ExitedWithCode(2), "^panic: std::bad_alloc\n\n");
}

// A failure that meets a noexcept boundary ends in std::terminate; the process's terminate
// handler reports it as an unrecovered failure instead of aborting.
TEST(PanicDeathTest, TerminateIsReportedAsAnUnrecoveredFailure) {
  EXPECT_EXIT(
      {
        std::set_terminate(ReportTerminate);
        [&]() noexcept { Panic("across a noexcept boundary"); }();
      },
      testing::ExitedWithCode(2), "^panic: across a noexcept boundary\n\n");
  EXPECT_EXIT(
      {
        std::set_terminate(ReportTerminate);
        std::terminate();
      },
      testing::ExitedWithCode(2), "^panic: terminate called without an active exception\n\n");
}

TEST(PanicDeathTest, APanicOnAnotherThreadEndsTheProcess) {
  EXPECT_EXIT(
      {
        std::thread t([] { RunTask([] { Panic("from a task"); }); });
        t.join();
      },
      testing::ExitedWithCode(2), "^panic: from a task\n\n");
}

TEST(PanicTest, RunTaskReturnsWhenTheTaskDoes) {
  int ran = 0;
  RunTask([&] { ++ran; });
  EXPECT_EQ(ran, 1);
}

TEST(ExitAfterEntryDeathTest, EndsWithStatusZeroWithoutWaitingForThreads) {
  EXPECT_EXIT(
      {
        std::thread([] { pause(); }).detach();
        ExitAfterEntry();
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace stamp::log
