#include "log/printer.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace stamp::log::internal {

void Buffer::Grow(size_t more) {
  // Doubling keeps appends amortised; a large first append gets exactly what it needs.
  constexpr size_t kMinCapacity = 64;
  Reallocate(std::max({size_ + more, 2 * capacity_, kMinCapacity}));
}

void Buffer::Reallocate(size_t capacity) {
  char* data = new char[capacity];
  if (size_ != 0) std::memcpy(data, data_, size_);
  delete[] data_;
  data_ = data;
  capacity_ = capacity;
}

namespace {

// Printers beyond this many pooled ones are discarded on free: the pool holds at most
// kMaxPooled * kMaxPooledCapacity bytes of buffers however many threads formatted at once.
constexpr size_t kMaxPooled = 64;

// A LIFO free list: the printer given back last, whose buffer is likely still in cache, is taken
// first.
struct Pool {
  std::mutex mu;
  printer* head = nullptr;  // guarded by mu
  size_t size = 0;          // guarded by mu
};

constinit Pool g_pool;

}  // namespace

printer* newPrinter() {
  printer* p = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_pool.mu);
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
  p->wrappedErr = Error();
  {
    std::lock_guard<std::mutex> lock(g_pool.mu);
    if (g_pool.size < kMaxPooled) {
      p->next = g_pool.head;
      g_pool.head = p;
      ++g_pool.size;
      return;
    }
  }
  delete p;
}

size_t PrinterPoolSizeForTesting() {
  std::lock_guard<std::mutex> lock(g_pool.mu);
  return g_pool.size;
}

void DrainPrinterPoolForTesting() {
  printer* head = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_pool.mu);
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
