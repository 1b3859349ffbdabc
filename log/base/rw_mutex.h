// A reader/writer lock that clang's thread-safety analysis understands, and its RAII holders.
//
// Any number of readers hold it together, or one writer alone; a writer that waits for it holds
// back the readers that arrive after it. Not recursive: a thread that holds it, for reading or for
// writing, must not take it again. Safe for concurrent use, as locks are.
#ifndef STAMP_LOG_BASE_RW_MUTEX_H_
#define STAMP_LOG_BASE_RW_MUTEX_H_

#include <pthread.h>

#include <string>

#include "log/base/error.h"
#include "log/base/panic.h"
#include "log/base/thread_annotations.h"

namespace stamp::log {

class STAMP_CAPABILITY("mutex") RWMutex {
 public:
  // The C library's default kind (and std::shared_mutex over it) lets new readers overtake a
  // waiting writer, and its plain PREFER_WRITER kind is ignored, so the non-recursive writer kind
  // is asked for by name.
  RWMutex() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&rw_, &attr);
    pthread_rwlockattr_destroy(&attr);
  }
  ~RWMutex() { pthread_rwlock_destroy(&rw_); }
  RWMutex(const RWMutex&) = delete;
  RWMutex& operator=(const RWMutex&) = delete;

  void Lock() STAMP_ACQUIRE() { Check(pthread_rwlock_wrlock(&rw_)); }
  void Unlock() STAMP_RELEASE() { pthread_rwlock_unlock(&rw_); }
  void ReaderLock() STAMP_THREAD_ANNOTATION(acquire_shared_capability()) {
    Check(pthread_rwlock_rdlock(&rw_));
  }
  void ReaderUnlock() STAMP_THREAD_ANNOTATION(release_shared_capability()) {
    pthread_rwlock_unlock(&rw_);
  }

  // Take the lock only when that needs no wait, and say whether they took it.
  bool TryLock() STAMP_THREAD_ANNOTATION(try_acquire_capability(true)) {
    return pthread_rwlock_trywrlock(&rw_) == 0;
  }
  bool ReaderTryLock() STAMP_THREAD_ANNOTATION(try_acquire_shared_capability(true)) {
    return pthread_rwlock_tryrdlock(&rw_) == 0;
  }

 private:
  // The lock fails only when misused (taken again by the thread that holds it for writing, or by
  // too many readers); going on would later release a lock that is not held.
  static void Check(int rc) {
    if (rc != 0) Panic("RWMutex: " + ErrnoText(rc));
  }

  pthread_rwlock_t rw_;
};

// Holds an RWMutex for writing from construction to destruction, also while an exception unwinds.
class STAMP_SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(RWMutex* mu) STAMP_ACQUIRE(mu) : mu_(mu) { mu_->Lock(); }
  ~WriterLock() STAMP_RELEASE() { mu_->Unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  RWMutex* const mu_;
};

// Holds an RWMutex for reading from construction to destruction, also while an exception unwinds.
class STAMP_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(RWMutex* mu) STAMP_THREAD_ANNOTATION(acquire_shared_capability(mu))
      : mu_(mu) {
    mu_->ReaderLock();
  }
  // A scoped holder's release names no kind: the analysis knows which kind it holds.
  ~ReaderLock() STAMP_THREAD_ANNOTATION(release_generic_capability()) { mu_->ReaderUnlock(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  RWMutex* const mu_;
};

}  // namespace stamp::log

#endif  // STAMP_LOG_BASE_RW_MUTEX_H_
