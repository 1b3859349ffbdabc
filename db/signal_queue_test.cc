/*
 * Tests SignalQueue's capacity limit, waking across threads, done ending a wait and winning over a
 * queued signal, and what Close does.
 */
#include "db/signal_queue.h"

#include <thread>

#include "gtest/gtest.h"

namespace stamp::db {
namespace {

TEST(SignalQueueTest, HoldsUpToItsCapacityWithoutWaiting) {
  SignalQueue q(2);
  EXPECT_TRUE(q.TrySend());
  EXPECT_TRUE(q.TrySend());
  EXPECT_FALSE(q.TrySend());
  EXPECT_EQ(q.Pending(), 2);
  EXPECT_TRUE(q.Receive(nullptr));
  // The Receive freed one slot, so a third send succeeds and the queue is full again at 2.
  EXPECT_TRUE(q.TrySend());
  EXPECT_EQ(q.Pending(), 2);
}

TEST(SignalQueueTest, ReceiverWaitsForASignalFromAnotherThread) {
  SignalQueue q(1);
  bool took = false;
  std::thread receiver([&] { took = q.Receive(nullptr); });
  ASSERT_TRUE(q.TrySend());
  receiver.join();
  EXPECT_TRUE(took);
  EXPECT_EQ(q.Pending(), 0);
}

TEST(SignalQueueTest, ClosingDoneWakesAWaitingReceiver) {
  SignalQueue q(1);
  DoneSignal done;
  bool took = true;
  std::thread receiver([&] { took = q.Receive(&done); });
  done.Close();
  receiver.join();
  EXPECT_FALSE(took);
}

TEST(SignalQueueTest, DoneWinsOverAQueuedSignal) {
  SignalQueue q(1);
  DoneSignal done(/*closed=*/true);
  ASSERT_TRUE(q.TrySend());
  // Done is already closed, so Receive returns false without taking the signal, and Pending stays
  // 1.
  EXPECT_FALSE(q.Receive(&done));
  EXPECT_EQ(q.Pending(), 1);
}

TEST(SignalQueueTest, CloseRefusesSignalsAndEndsReceiversOnceEmpty) {
  SignalQueue q(4);
  ASSERT_TRUE(q.TrySend());
  q.Close();
  EXPECT_FALSE(q.TrySend());
  // Close keeps the signal already queued: this Receive takes it, and the next one finds the queue
  // closed and empty.
  EXPECT_TRUE(q.Receive(nullptr));
  EXPECT_FALSE(q.Receive(nullptr));
}

}  // namespace
}  // namespace stamp::db
