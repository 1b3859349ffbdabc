#include "log/base/panic.h"

#include <unistd.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "log/base/alloc_count.h"
#include "log/base/process.h"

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
              ::testing::ExitedWithCode(2),
              "^inner-released\nouter-released\npanic: sql: something misused\n\n");
}

TEST(PanicDeathTest, OtherExceptionsAreUnrecoveredFailuresToo) {
  EXPECT_EXIT(RunTask([] { throw std::runtime_error("boom"); }), ::testing::ExitedWithCode(2),
              "^panic: boom\n\n");
}

TEST(PanicDeathTest, TheReportNeedsNoMemory) {
  EXPECT_EXIT(RunTask([] {
                test::RefuseAllocations(true);
                throw std::bad_alloc();
              }),
              ::testing::ExitedWithCode(2), "^panic: std::bad_alloc\n\n");
}

// A failure that meets a noexcept boundary ends in std::terminate; the process's terminate
// handler reports it as an unrecovered failure instead of aborting.
TEST(PanicDeathTest, TerminateIsReportedAsAnUnrecoveredFailure) {
  EXPECT_EXIT(
      {
        std::set_terminate(ReportTerminate);
        [&]() noexcept { Panic("across a noexcept boundary"); }();
      },
      ::testing::ExitedWithCode(2), "^panic: across a noexcept boundary\n\n");
  EXPECT_EXIT(
      {
        std::set_terminate(ReportTerminate);
        std::terminate();
      },
      ::testing::ExitedWithCode(2), "^panic: terminate called without an active exception\n\n");
}

TEST(PanicDeathTest, APanicOnAnotherThreadEndsTheProcess) {
  EXPECT_EXIT(
      {
        std::thread t([] { RunTask([] { Panic("from a task"); }); });
        t.join();
      },
      ::testing::ExitedWithCode(2), "^panic: from a task\n\n");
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
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace stamp::log
