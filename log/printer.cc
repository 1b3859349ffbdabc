#include "log/printer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "log/mutex.h"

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
// (kMaxPooled + 1) * kMaxPooledCapacity bytes of buffers however many threads formatted at once.
constexpr size_t kMaxPooled = 64;

// The shared part of the pool: a LIFO free list, so that the printer given back last, whose buffer
// is likely still in cache, is taken first.
struct Pool {
  Mutex mu;
  printer* head STAMP_GUARDED_BY(mu) = nullptr;
  size_t size STAMP_GUARDED_BY(mu) = 0;
};

constinit Pool g_pool;

// Puts p into the shared list, or discards it when the list is full.
void PutShared(printer* p) {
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

// In front of the shared list, one printer is kept in a slot taken and filled with single atomic
// exchanges: a program that formats one line at a time (every caller in this one) then takes and
// gives back without a lock. The slot belongs to no thread, so a thread's end leaves nothing
// behind and needs no clean-up of its own.
constinit std::atomic<printer*> g_hot{nullptr};

}  // namespace

printer* newPrinter() {
  printer* p = g_hot.exchange(nullptr, std::memory_order_acquire);
  if (p != nullptr) return p;
  {
    MutexLock lock(&g_pool.mu);
    p = g_pool.head;
    if (p != nullptr) {
      g_pool.head = p->next;
      --g_pool.size;
    }
  }
  if (p == nullptr) return new printer;
  p->next = nullptr;
  return p;
}

void free(printer* p) {
  if (p->buf.capacity() > kMaxPooledCapacity) {
    delete p;
    return;
  }
  p->buf.Clear();
  p->arg = nullptr;
  p->wrapErrs = false;
  if (p->wrappedErr) p->wrappedErr = Error();
  printer* empty = nullptr;
  if (g_hot.compare_exchange_strong(empty, p, std::memory_order_release,
                                    std::memory_order_relaxed)) {
    return;
  }
  PutShared(p);
}

size_t PrinterPoolSizeForTesting() {
  MutexLock lock(&g_pool.mu);
  return g_pool.size + (g_hot.load(std::memory_order_acquire) != nullptr ? 1 : 0);
}

void DrainPrinterPoolForTesting() {
  delete g_hot.exchange(nullptr, std::memory_order_acquire);
  printer* head = nullptr;
  {
    MutexLock lock(&g_pool.mu);
    head = g_pool.head;
    g_pool.head = nullptr;
    g_pool.size = 0;
  }
  while (head != nullptr) {
    printer* next = head->next;
    delete head;
    head = next;
  }
}

}  // namespace stamp::log::internal
