/*
 * Implements SignalQueue as a count guarded by mu_. TrySend and Close wake waiting receivers
 * through cv_, which Receive shares with its DoneWaker.
 */
#include "db/signal_queue.h"

namespace stamp::db {

bool SignalQueue::TrySend() {
  log::MutexLock lock(&mu_);
  if (closed_ || count_ >= capacity_) return false;
  ++count_;
  cv_.Signal();
  return true;
}

bool SignalQueue::Receive(const DoneSignal* done) {
  DoneWaker waker(done, &mu_, &cv_);
  log::MutexLock lock(&mu_);
  while (count_ == 0 && !closed_ && !waker.DoneClosed()) cv_.Wait(&mu_);
  // Done is checked even when count_ > 0, so a closed done wins and the signal stays queued.
  if (count_ == 0 || waker.DoneClosed()) return false;
  --count_;
  return true;
}

void SignalQueue::Close() {
  log::MutexLock lock(&mu_);
  closed_ = true;
  cv_.SignalAll();
}

int64_t SignalQueue::Pending() const {
  log::MutexLock lock(&mu_);
  return count_;
}

}  // namespace stamp::db
