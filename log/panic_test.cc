/*
 * Checks Panic, RunTask and ExitAfterEntry with death tests. Each failing task runs in a child
 * process, which must exit with the expected status. Its standard error must begin with the
 * report, as the anchored patterns require.
 */
#include "log/panic.h"

#include <unistd.h>

#include <cstring>

#include <stdexcept>
#include <thread>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace stamp::log {
namespace {

// Writes its mark to standard error when it is released, so the order of releases and report
// shows in the output.
struct Release {
  const char* mark;
  // Writes straight to descriptor 2, as the report does, so the marks and the report appear in the
  // order they happen.
  ~Release() { (void)!write(2, mark, strlen(mark)); }
};

TEST(PanicDeathTest, ReleasesRunBeforeTheReportAndStatusIsTwo) {
  EXPECT_EXIT(RunTask([] {
                Release outer{"outer-released\n"};
                Release inner{"inner-released\n"};
                // Destructors run in reverse order of construction, so inner's mark comes before
                // outer's, and both come before the report.
                Panic("sql: something misused");
              }),
              testing::ExitedWithCode(2),
              "^inner-released\nouter-released\npanic: sql: something misused\n\n");
}

TEST(PanicDeathTest, OtherExceptionsAreUnrecoveredFailuresToo) {
  EXPECT_EXIT(RunTask([] { throw std::runtime_error("boom"); }), testing::ExitedWithCode(2),
              "^panic: boom\n\n");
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
  // No task is unwinding or reporting here, so ExitAfterEntry goes straight to status 0 while the
  // detached thread is still blocked in pause.
  EXPECT_EXIT(
      {
        std::thread([] { pause(); }).detach();
        ExitAfterEntry();
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace stamp::log
