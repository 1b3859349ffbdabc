#include "db/signal_queue.h"

namespace stamp::db {

bool SignalQueue::TrySend() {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_ || count_ >= capacity_) return false;
  ++count_;
  cv_.notify_one();
  return true;
}

bool SignalQueue::Receive(const DoneSignal* done) {
  // The watcher takes mu_, so it is added and removed without holding mu_; it notifies under mu_
  // so that the wake-up cannot fall between a waiter's check and its wait.
  uint64_t watch = 0;
  if (done != nullptr) {
    watch = done->AddWatcher([this] {
      std::lock_guard<std::mutex> lock(mu_);
      cv_.notify_all();
    });
  }
  bool took = false;
  {
    std::unique_lock<std::mutex> lock(mu_);
    auto done_closed = [done] { return done != nullptr && done->IsClosed(); };
    cv_.wait(lock, [&] { return count_ > 0 || closed_ || done_closed(); });
    if (count_ > 0 && !done_closed()) {
      --count_;
      took = true;
    }
  }
  if (done != nullptr) done->RemoveWatcher(watch);
  return took;
}

void SignalQueue::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

int64_t SignalQueue::Pending() const {
  std::lock_guard<std::mutex> lock(mu_);
  return count_;
}

}  // namespace stamp::db
