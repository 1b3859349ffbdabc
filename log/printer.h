// The formatting engine behind log/fmt.h: printers, their pool, and the fill steps. Internal to
// log/; tests include it to watch the pool.
//
// A printer belongs to exactly one call between newPrinter and free; the pool itself is safe for
// concurrent use.
#ifndef STAMP_LOG_PRINTER_H_
#define STAMP_LOG_PRINTER_H_

#include <cstddef>
#include <span>
#include <string_view>

#include "log/base/error.h"
#include "log/fmt.h"

namespace stamp::log::internal {

// A growable byte sequence whose capacity is exactly what it grew to (std::string's reserve may
// round up, and the pool's rule is about the exact capacity). It starts in storage of its own, big
// enough for a usual line, so a new printer needs no second allocation. Neither copyable nor
// movable.
class Buffer {
 public:
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { FreeStorage(); }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  std::string_view view() const { return std::string_view(data_, size_); }

  void Append(std::string_view s) {
    if (capacity_ - size_ < s.size()) Grow(s.size());
    if (!s.empty()) __builtin_memcpy(data_ + size_, s.data(), s.size());
    size_ += s.size();
  }
  void Push(char c) {
    if (size_ == capacity_) Grow(1);
    data_[size_++] = c;
  }
  // Sets the length to 0; the storage stays.
  void Clear() { size_ = 0; }

  // Replaces the storage with one of exactly `capacity` bytes, keeping the contents.
  // REQUIRES: capacity >= size().
  void SetCapacityForTesting(size_t capacity) { Reallocate(capacity); }

 private:
  static constexpr size_t kInlineCapacity = 64;

  void Grow(size_t more);
  void Reallocate(size_t capacity);
  void FreeStorage() {
    if (data_ != inline_) delete[] data_;
  }

  char inline_[kInlineCapacity];
  char* data_ = inline_;
  size_t size_ = 0;
  size_t capacity_ = kInlineCapacity;
};

// The largest buffer capacity that goes back into the pool.
inline constexpr size_t kMaxPooledCapacity = 65536;

struct Printer {
  Buffer buf;
  // Whether the verb w is allowed (Errorf only), and the error it recorded.
  bool wrap_errs = false;
  Error wrapped_err;
  // The next pooled printer, while this one is in the pool.
  Printer* next = nullptr;
};

// Takes a printer from the pool, or makes a new one when the pool is empty. Its buffer is empty
// and its state cleared.
Printer* newPrinter();
// Gives p back: discarded when its buffer's capacity is above kMaxPooledCapacity, else emptied
// and pooled. REQUIRES: p came from newPrinter and is not used afterwards.
void free(Printer* p);

// The fill steps of Fprintln (without the newline), Sprint and Errorf.
void doPrintln(Printer* p, std::span<const Arg> operands);
void doPrint(Printer* p, std::span<const Arg> operands);
void doPrintf(Printer* p, std::string_view format, std::span<const Arg> operands);

// The number of printers now pooled (held by no call): those in the shared list and the one kept
// by the calling thread. Printers kept by other live threads are not counted.
size_t PrinterPoolSizeForTesting();
// Discards the printers in the shared list and the one kept by the calling thread.
void DrainPrinterPoolForTesting();

}  // namespace stamp::log::internal

#endif  // STAMP_LOG_PRINTER_H_
