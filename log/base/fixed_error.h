// FixedError: the one way a component makes a fixed error value, a value made once that every
// call returns, so that callers recognise it by comparing with it. It lives until the process
// ends and is never destroyed. Safe for concurrent use.
#ifndef STAMP_LOG_BASE_FIXED_ERROR_H_
#define STAMP_LOG_BASE_FIXED_ERROR_H_

#include <atomic>
#include <cstddef>
#include <new>

#include "log/base/error.h"

namespace stamp {

// One fixed error value: its text, and room for the value. Declared constinit at namespace scope,
// it is ready before any code runs, costs nothing until made, and has no destructor to register at
// start or to run at exit.
class FixedError {
 public:
  // Over a text fixed at compile time, such as a string literal.
  template <size_t N>
  consteval explicit FixedError(const char (&text)[N]) noexcept : text_(text) {}
  FixedError(const FixedError&) = delete;
  FixedError& operator=(const FixedError&) = delete;

  // Makes the value unless it is made, and returns it. A call that meets another one making it
  // waits for that one.
  const Error& Make() { return IsMade() ? Value() : MakeNow(); }

  // The value. REQUIRES: made (an unrecovered failure otherwise).
  const Error& Get() const {
    if (!IsMade()) FailUnmade();
    return Value();
  }

  bool IsMade() const { return state_.load(std::memory_order_acquire) == kMade; }
  const char* text() const { return text_.c_str(); }

 private:
  enum State : int { kUnmade, kMaking, kMade };

  const Error& MakeNow();
  [[noreturn]] void FailUnmade() const;
  const Error& Value() const { return *std::launder(reinterpret_cast<const Error*>(storage_)); }

  const StaticText text_;
  std::atomic<int> state_{kUnmade};
  alignas(Error) unsigned char storage_[sizeof(Error)] = {};
};

}  // namespace stamp

#endif  // STAMP_LOG_BASE_FIXED_ERROR_H_
