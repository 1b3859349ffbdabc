#include "log/printer.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "log/base/mutex.h"

namespace stamp::log::internal {

void Buffer::Grow(size_t more) {
  // Doubling keeps appends amortised; a large append gets exactly what it needs.
  Reallocate(std::max(size_ + more, 2 * capacity_));
}

void Buffer::Reallocate(size_t capacity) {
  char* data = new char[capacity];
  if (size_ != 0) std::memcpy(data, data_, size_);
  FreeStorage();
  data_ = data;
  capacity_ = capacity;
}

namespace {

// Printers beyond this many in the shared list are discarded on free: the pool holds at most
// (kMaxPooled + number of threads) * kMaxPooledCapacity bytes of buffers however many threads
// formatted at once.
constexpr size_t kMaxPooled = 64;

// The shared part of the pool: a LIFO free list, so that the printer given back last, whose buffer
// is likely still in cache, is taken first.
struct Pool {
  Mutex mu;
  Printer* head STAMP_GUARDED_BY(mu) = nullptr;
  size_t size STAMP_GUARDED_BY(mu) = 0;
};

constinit Pool g_pool;

// Puts p into the shared list, or discards it when the list is full.
void PutShared(Printer* p) {
  {
    MutexLock lock(&g_pool.mu);
    if (g_pool.size < kMaxPooled) {
      p->next = g_pool.head;
      g_pool.head = p;
      ++g_pool.size;
      return;
    }
  }
  delete p;
}

// In front of the shared list, each thread keeps one printer of its own: a thread that formats
// one line at a time (every caller in this program) then takes and gives back without a lock or
// an atomic operation. When the thread ends, its printer goes to the shared list (after the
// thread's thread_local objects are destroyed, so a call from their clean-up still finds it), and
// a call made later in the thread's exit uses the shared list only, so that no printer is left
// behind. These are trivially destructible, so they stay usable until the thread is gone.
constinit thread_local Printer* t_printer = nullptr;
constinit thread_local bool t_exiting = false;
// Whether the thread's end is arranged to give its printer back.
constinit thread_local bool t_armed = false;

void GiveBackAtThreadExit(void* /*armed*/) {
  if (t_printer != nullptr) PutShared(t_printer);
  t_printer = nullptr;
  t_exiting = true;
}

// The thread-specific key whose destructor gives a thread's printer back; false when the process
// has no key left. A key rather than a thread_local object with a destructor: arming a key in a
// thread allocates nothing and registers nothing.
bool ThreadExitKey(pthread_key_t* key) {
  static pthread_key_t k;
  static const bool ok = pthread_key_create(&k, GiveBackAtThreadExit) == 0;
  *key = k;
  return ok;
}

// Keeps p as the calling thread's printer, arranging on the first call of the thread for it to
// go back to the shared list when the thread ends. False, keeping nothing, when that cannot be
// arranged.
bool Keep(Printer* p) {
  if (!t_armed) {
    pthread_key_t key;
    // Any value but null makes the destructor run.
    if (!ThreadExitKey(&key) || pthread_setspecific(key, &t_armed) != 0) return false;
    t_armed = true;
  }
  t_printer = p;
  return true;
}

}  // namespace

Printer* newPrinter() {
  Printer* p = t_printer;
  if (p != nullptr) {
    t_printer = nullptr;
    return p;
  }
  {
    MutexLock lock(&g_pool.mu);
    p = g_pool.head;
    if (p != nullptr) {
      g_pool.head = p->next;
      --g_pool.size;
    }
  }
  if (p == nullptr) return new Printer;
  p->next = nullptr;
  return p;
}

void free(Printer* p) {
  if (p->buf.capacity() > kMaxPooledCapacity) {
    delete p;
    return;
  }
  p->buf.Clear();
  p->wrap_errs = false;
  if (p->wrapped_err) p->wrapped_err = Error();
  if (t_printer == nullptr && !t_exiting && Keep(p)) return;
  PutShared(p);
}

size_t PrinterPoolSizeForTesting() {
  MutexLock lock(&g_pool.mu);
  return g_pool.size + (t_printer != nullptr ? 1 : 0);
}

void DrainPrinterPoolForTesting() {
  delete t_printer;
  t_printer = nullptr;
  Printer* head = nullptr;
  {
    MutexLock lock(&g_pool.mu);
    head = g_pool.head;
    g_pool.head = nullptr;
    g_pool.size = 0;
  }
  while (head != nullptr) {
    Printer* next = head->next;
    delete head;
    head = next;
  }
}

}  // namespace stamp::log::internal
