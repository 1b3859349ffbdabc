// A mutual-exclusion lock that clang's thread-safety analysis understands (the standard
// library's std::mutex carries no annotations), its RAII holder, and a condition variable that
// waits on it. None is recursive; all are safe for concurrent use, as locks are.
#ifndef STAMP_LOG_BASE_MUTEX_H_
#define STAMP_LOG_BASE_MUTEX_H_

#include <condition_variable>
#include <mutex>

#include "log/base/thread_annotations.h"

namespace stamp::log {

class STAMP_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() STAMP_ACQUIRE() { mu_.lock(); }
  void Unlock() STAMP_RELEASE() { mu_.unlock(); }

  // Tells the analysis that this lock is held where it can't see it (the lock is held under
  // another name). Checks nothing at run time.
  void AssertHeld() const STAMP_ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
  std::mutex mu_;
};

// Holds a Mutex from construction to destruction, also while an exception unwinds.
class STAMP_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mu) STAMP_ACQUIRE(mu) : mu_(mu) { mu_->Lock(); }
  ~MutexLock() STAMP_RELEASE() { mu_->Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* const mu_;
};

// Waits for a condition on state that a Mutex guards. Every waiter of one CondVar uses the same
// Mutex. Wakes may be spurious, so a waiter rechecks its condition (or passes it to Wait).
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Releases *mu while waiting and holds it again on return.
  void Wait(Mutex* mu) STAMP_REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu->mu_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();  // *mu stays held, as the caller's holder expects.
  }

  // Waits until ready() is true; ready is called with *mu held.
  template <class Ready>
  void Wait(Mutex* mu, Ready ready) STAMP_REQUIRES(mu) {
    while (!ready()) Wait(mu);
  }

  void Signal() { cv_.notify_one(); }
  void SignalAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace stamp::log

#endif  // STAMP_LOG_BASE_MUTEX_H_
