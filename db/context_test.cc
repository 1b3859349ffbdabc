#include "db/context.h"

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace stamp::db {
namespace {

TEST(BackgroundTest, IsNeverCancelled) {
  const std::shared_ptr<Context>& bg = Background();
  EXPECT_EQ(bg->Done(), nullptr);
  EXPECT_TRUE(bg->Err().ok());
  EXPECT_FALSE(bg->Deadline().has_value());
  int key;
  EXPECT_EQ(bg->Value(&key), nullptr);
  EXPECT_EQ(&Background(), &bg);
}

TEST(WithCancelTest, CancelWakesAWaiterAndSetsCanceledOnce) {
  CancelFunc cancel;
  std::shared_ptr<Context> ctx = WithCancel(Background(), &cancel);
  const DoneSignal* done = ctx->Done();
  ASSERT_NE(done, nullptr);
  EXPECT_FALSE(done->IsClosed());
  EXPECT_TRUE(ctx->Err().ok());

  std::thread waiter([done] { done->Wait(); });
  cancel();
  waiter.join();

  EXPECT_TRUE(done->IsClosed());
  EXPECT_EQ(ctx->Done(), done);
  EXPECT_EQ(ctx->Err(), ContextCanceledError());
  EXPECT_EQ(ctx->Err().Text(), "context canceled");
  cancel();
  EXPECT_EQ(ctx->Err(), ContextCanceledError());
}

TEST(WithCancelTest, DoneAskedForAfterCancelIsAlreadyClosed) {
  CancelFunc cancel;
  std::shared_ptr<Context> ctx = WithCancel(Background(), &cancel);
  cancel();
  const DoneSignal* done = ctx->Done();
  ASSERT_NE(done, nullptr);
  EXPECT_TRUE(done->IsClosed());
  done->Wait();  // Returns at once.
}

TEST(WithCancelTest, CancellationFlowsFromParentToChildrenOnly) {
  CancelFunc cancel_parent, cancel_child, cancel_grandchild, cancel_sibling;
  auto parent = WithCancel(Background(), &cancel_parent);
  auto child = WithCancel(parent, &cancel_child);
  auto grandchild = WithCancel(child, &cancel_grandchild);
  auto sibling = WithCancel(parent, &cancel_sibling);
  // Asked for before the cancellation, so the signals must be closed by it, not made closed.
  const DoneSignal* grandchild_done = grandchild->Done();

  cancel_child();
  EXPECT_TRUE(parent->Err().ok());
  EXPECT_TRUE(sibling->Err().ok());
  EXPECT_TRUE(grandchild_done->IsClosed());
  EXPECT_EQ(grandchild->Err(), ContextCanceledError());

  cancel_parent();
  EXPECT_EQ(sibling->Err(), ContextCanceledError());
  EXPECT_TRUE(sibling->Done()->IsClosed());

  CancelFunc cancel_late;
  auto late = WithCancel(parent, &cancel_late);
  EXPECT_EQ(late->Err(), ContextCanceledError());
  EXPECT_TRUE(late->Done()->IsClosed());
}

TEST(WithCancelTest, ValueAndDeadlineComeFromTheParent) {
  CancelFunc cancel;
  auto ctx = WithCancel(Background(), &cancel);
  int key;
  EXPECT_EQ(ctx->Value(&key), nullptr);
  EXPECT_FALSE(ctx->Deadline().has_value());
  cancel();
}

// Children released, or cancelled, while their parent is being cancelled on another thread: the
// parent's watchers must never reach a freed child. Meant for the sanitizer builds.
TEST(WithCancelTest, ChildrenReleasedDuringTheParentsCancellation) {
  for (int round = 0; round < 200; ++round) {
    CancelFunc cancel_parent;
    auto parent = WithCancel(Background(), &cancel_parent);
    std::vector<std::shared_ptr<Context>> children(4);
    std::vector<CancelFunc> cancels(children.size());
    for (size_t i = 0; i < children.size(); ++i) {
      children[i] = WithCancel(parent, &cancels[i]);
      ASSERT_NE(children[i]->Done(), nullptr);  // asked for, as a task waiting on it would
    }
    std::thread releaser([&] {
      for (size_t i = 0; i < children.size(); ++i) {
        if (i % 2 == 0) cancels[i]();
        children[i].reset();
        cancels[i] = CancelFunc();
      }
    });
    cancel_parent();
    releaser.join();
  }
}

TEST(DoneSignalTest, WatchersRunOnceUnlessRemoved) {
  DoneSignal signal;
  int kept = 0, removed = 0;
  uint64_t keep_id = signal.AddWatcher([&] { ++kept; });
  uint64_t remove_id = signal.AddWatcher([&] { ++removed; });
  EXPECT_NE(keep_id, 0u);
  EXPECT_NE(remove_id, keep_id);
  signal.RemoveWatcher(remove_id);

  signal.Close();
  signal.Close();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(removed, 0);

  int late = 0;
  EXPECT_EQ(signal.AddWatcher([&] { ++late; }), 0u);
  EXPECT_EQ(late, 0);
  signal.RemoveWatcher(keep_id);  // Already run: nothing happens.
}

// Watchers come and go in any order; each one still registered when the signal closes runs once,
// whichever place it was kept in.
TEST(DoneSignalTest, WatchersAddedAndRemovedInAnyOrder) {
  DoneSignal signal;
  std::vector<int> runs(5, 0);
  auto watcher = [&runs](size_t i) { return [&runs, i] { ++runs[i]; }; };
  uint64_t w0 = signal.AddWatcher(watcher(0));
  uint64_t w1 = signal.AddWatcher(watcher(1));
  uint64_t w2 = signal.AddWatcher(watcher(2));
  signal.RemoveWatcher(w0);  // the first one registered
  uint64_t w3 = signal.AddWatcher(watcher(3));
  signal.RemoveWatcher(w2);
  uint64_t w4 = signal.AddWatcher(watcher(4));
  EXPECT_EQ((std::set<uint64_t>{w0, w1, w2, w3, w4}).size(), 5u);  // ids are never reused

  signal.Close();
  EXPECT_EQ(runs, (std::vector<int>{0, 1, 0, 1, 1}));
}

}  // namespace
}  // namespace stamp::db
