// A mutual-exclusion lock that clang's thread-safety analysis understands (the standard
// library's std::mutex carries no annotations), and its RAII holder. Neither is recursive.
#ifndef STAMP_LOG_BASE_MUTEX_H_
#define STAMP_LOG_BASE_MUTEX_H_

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

 private:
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

}  // namespace stamp::log

#endif  // STAMP_LOG_BASE_MUTEX_H_
