#include "log/base/rw_mutex.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "log/base/process.h"

namespace stamp::log {
namespace {

// Whether a reader, or a writer, could take mu now without waiting; leaves it as it was.
bool ReaderCouldEnter(RWMutex& mu) {
  if (!mu.ReaderTryLock()) return false;
  mu.ReaderUnlock();
  return true;
}
bool WriterCouldEnter(RWMutex& mu) {
  if (!mu.TryLock()) return false;
  mu.Unlock();
  return true;
}

TEST(RWMutexTest, ReadersShareAndAWriterIsAlone) {
  RWMutex mu;
  {
    ReaderLock reader(&mu);
    EXPECT_TRUE(ReaderCouldEnter(mu));
    EXPECT_FALSE(WriterCouldEnter(mu));
  }
  {
    WriterLock writer(&mu);
    EXPECT_FALSE(ReaderCouldEnter(mu));
    EXPECT_FALSE(WriterCouldEnter(mu));
  }
  EXPECT_TRUE(ReaderCouldEnter(mu));
  EXPECT_TRUE(WriterCouldEnter(mu));
}

// While only a reader holds the lock, a new reader is turned away exactly when a writer waits; a
// lock that lets new readers overtake a waiting writer never turns one away.
TEST(RWMutexTest, AWaitingWriterHoldsBackLaterReaders) {
  RWMutex mu;
  mu.ReaderLock();
  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    WriterLock lock(&mu);
    wrote = true;
  });
  bool turned_away = false;
  for (int i = 0; i < 10000 && !turned_away; ++i) {
    turned_away = !ReaderCouldEnter(mu);
    if (!turned_away) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(wrote);
  mu.ReaderUnlock();
  writer.join();
  EXPECT_TRUE(turned_away) << "new readers overtook the waiting writer";
  EXPECT_TRUE(wrote);
}

// Deliberate misuse, which the analysis would refuse to compile.
void LockTwice(RWMutex& mu) STAMP_NO_THREAD_SAFETY_ANALYSIS {
  mu.Lock();
  mu.Lock();
}

TEST(RWMutexDeathTest, TakingItTwiceForWritingIsAnUnrecoveredFailure) {
  RWMutex mu;
  EXPECT_EXIT(RunTask([&] { LockTwice(mu); }), testing::ExitedWithCode(2),
              testing::StartsWith("panic: RWMutex: resource deadlock avoided\n\n"));
}

}  // namespace
}  // namespace stamp::log
