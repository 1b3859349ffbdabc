// A queue of signals that carry nothing, with a fixed capacity.
//
// The queue holds a count, not a buffer, so a large capacity costs nothing to create. Senders
// never wait. A receiver can wait for a signal together with a context's done signal. Safe for
// concurrent use.
#ifndef STAMP_DB_SIGNAL_QUEUE_H_
#define STAMP_DB_SIGNAL_QUEUE_H_

#include <cstdint>

#include "db/context.h"
#include "log/base/mutex.h"
#include "log/base/thread_annotations.h"

namespace stamp::db {

class SignalQueue {
 public:
  // REQUIRES: capacity > 0.
  explicit SignalQueue(int64_t capacity) : capacity_(capacity) {}
  SignalQueue(const SignalQueue&) = delete;
  SignalQueue& operator=(const SignalQueue&) = delete;

  // Adds one signal without waiting. Returns false, adding nothing, when the queue is full or
  // closed.
  bool TrySend() STAMP_EXCLUDES(mu_);

  // Waits until a signal is queued, done closes or the queue is closed and empty. Takes one signal
  // and returns true in the first case, false otherwise; when a signal and the closing of done are
  // both ready, done wins. A null done never closes.
  // REQUIRES: done, if any, outlives the call.
  bool Receive(const DoneSignal* done) STAMP_EXCLUDES(mu_);

  // Refuses further signals; receivers return false once the queued ones are taken.
  void Close() STAMP_EXCLUDES(mu_);

  // The signals queued now.
  int64_t Pending() const STAMP_EXCLUDES(mu_);

 private:
  const int64_t capacity_;
  mutable log::Mutex mu_;
  log::CondVar cv_;  // Waits on mu_.
  int64_t count_ STAMP_GUARDED_BY(mu_) = 0;
  bool closed_ STAMP_GUARDED_BY(mu_) = false;
};

}  // namespace stamp::db

#endif  // STAMP_DB_SIGNAL_QUEUE_H_
