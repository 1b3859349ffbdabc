// Cancellation contexts.
//
// A Context tells an operation when to give up: its done signal closes when the context is
// cancelled, and Err then says why. Background() is never cancelled; WithCancel makes a context
// that its cancel operation (or the cancellation of its parent) cancels. Contexts and done signals
// are safe for concurrent use from any number of threads.
#ifndef STAMP_DB_CONTEXT_H_
#define STAMP_DB_CONTEXT_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "db/errors.h"
#include "log/base/error.h"
#include "log/base/mutex.h"
#include "log/base/thread_annotations.h"

namespace stamp::db {

// A signal that closes once and stays closed.
//
// To wait for this signal together with another event, a task registers a watcher that wakes its
// own condition variable (DoneWaker below does it), then waits there for either IsClosed() or its
// event. Watchers run on the closing thread while the signal's internal lock is held, so a watcher
// must only take a lock briefly and notify; in exchange, once RemoveWatcher returns the watcher
// neither runs nor will. Lock order: the signal's lock before any lock a watcher takes.
class DoneSignal {
 public:
  DoneSignal() = default;
  // A signal that is closed from the start.
  explicit DoneSignal(bool closed) : closed_(closed) {}
  DoneSignal(const DoneSignal&) = delete;
  DoneSignal& operator=(const DoneSignal&) = delete;

  bool IsClosed() const { return closed_.load(std::memory_order_acquire); }

  // Blocks until the signal is closed.
  void Wait() const;

  // Registers fn to run once when the signal closes and returns its id, or returns 0 and
  // registers nothing when the signal is already closed.
  // REQUIRES: fn does not add or remove watchers of this signal.
  uint64_t AddWatcher(std::function<void()> fn) const STAMP_EXCLUDES(mu_);
  // Unregisters a watcher; does nothing for 0 or for a watcher that has already run.
  // REQUIRES: not called from a watcher of this signal.
  void RemoveWatcher(uint64_t id) const STAMP_EXCLUDES(mu_);

  // Closes the signal, wakes the waiters and runs the watchers. Later calls do nothing. Called by
  // the signal's owner only.
  void Close() STAMP_EXCLUDES(mu_);

 private:
  struct Watcher {
    uint64_t id = 0;  // 0 for an empty place
    std::function<void()> fn;
  };

  // Set under mu_, read without it.
  std::atomic<bool> closed_{false};

  mutable log::Mutex mu_;
  mutable log::CondVar cv_;  // Waits on mu_.
  mutable uint64_t next_id_ STAMP_GUARDED_BY(mu_) = 1;
  // A watcher is kept in first_ when that place is empty, so that a signal with one watcher at a
  // time (a task waiting on it) allocates nothing; the others wait in more_. They run in no
  // particular order.
  mutable Watcher first_ STAMP_GUARDED_BY(mu_);
  mutable std::vector<Watcher> more_ STAMP_GUARDED_BY(mu_);
};

// Wakes a condition variable, under the mutex it waits on, when a done signal closes: for as long
// as it lives, a task can wait on its own condition variable for its own event or for the closing
// of done, in a loop that checks both:
//
//   DoneWaker waker(done, &mu_, &cv_);
//   log::MutexLock lock(&mu_);
//   while (!ready_ && !waker.DoneClosed()) cv_.Wait(&mu_);
//
// The wake-up is sent under the mutex, so it cannot fall between the loop's check and its wait.
// Made and destroyed without the mutex held (the signal's lock comes first): declared before the
// lock holder, as above, it outlives it.
class DoneWaker {
 public:
  // A null done never closes and needs no watcher.
  // REQUIRES: done, mu and cv outlive the waker.
  DoneWaker(const DoneSignal* done, log::Mutex* mu, log::CondVar* cv) STAMP_EXCLUDES(mu)
      : done_(done) {
    if (done_ == nullptr) return;
    watch_ = done_->AddWatcher([mu, cv] {
      log::MutexLock lock(mu);
      cv->SignalAll();
    });
  }
  ~DoneWaker() {
    if (done_ != nullptr) done_->RemoveWatcher(watch_);
  }
  DoneWaker(const DoneWaker&) = delete;
  DoneWaker& operator=(const DoneWaker&) = delete;

  bool DoneClosed() const { return done_ != nullptr && done_->IsClosed(); }

 private:
  const DoneSignal* const done_;
  uint64_t watch_ = 0;
};

class Context {
 public:
  virtual ~Context() = default;
  // The time at which the context is cancelled by itself, if it has one.
  virtual std::optional<std::chrono::system_clock::time_point> Deadline() const = 0;
  // The done signal, valid while the context lives; null for a context that is never cancelled.
  virtual const DoneSignal* Done() const = 0;
  // Absent until the done signal closes; then the reason, the same value on every call.
  virtual Error Err() const = 0;
  // The value attached to key, or null.
  virtual const void* Value(const void* key) const = 0;
};

class CancelContext;

// The cancel operation of a context made by WithCancel. The first call cancels the context; later
// calls, and calls of a default-made CancelFunc, do nothing. It holds the context, so it may be
// called after everyone else has let go of the context; copies cancel the same context.
class CancelFunc {
 public:
  CancelFunc() = default;
  void operator()() const;

 private:
  friend std::shared_ptr<Context> WithCancel(std::shared_ptr<Context> parent, CancelFunc* cancel);
  explicit CancelFunc(std::shared_ptr<CancelContext> ctx) : ctx_(std::move(ctx)) {}

  std::shared_ptr<CancelContext> ctx_;
};

// The empty context: never cancelled, no deadline, no values.
const std::shared_ptr<Context>& Background();

// A context over parent, cancelled by *cancel or when parent is. The first cancel sets Err to
// ContextCanceledError() (db/errors.h), or to the parent's reason, and closes the done signal;
// later ones do nothing. Cancelling releases the context's link to its parent, so call *cancel
// when done with it.
// REQUIRES: parent != nullptr, cancel != nullptr.
std::shared_ptr<Context> WithCancel(std::shared_ptr<Context> parent, CancelFunc* cancel);

}  // namespace stamp::db

#endif  // STAMP_DB_CONTEXT_H_
