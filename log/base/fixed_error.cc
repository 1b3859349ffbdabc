#include "log/base/fixed_error.h"

#include <string>
#include <thread>

#include "log/base/panic.h"

namespace stamp {

const Error& FixedError::MakeNow() {
  int state = kUnmade;
  if (state_.compare_exchange_strong(state, kMaking, std::memory_order_acquire)) {
    // NewFixedError allocates only once its fixed room is used up; should that allocation fail,
    // the value is left unmade for the next caller rather than making every later one wait.
    try {
      new (storage_) Error(NewFixedError(text_));
    } catch (...) {
      state_.store(kUnmade, std::memory_order_release);
      throw;
    }
    state_.store(kMade, std::memory_order_release);
    return Value();
  }
  // Another task is making it, which takes a few instructions: a wait here is rare and short.
  // (std::call_once would do the same, at some hundred instructions more on the start-up path.)
  while (state_.load(std::memory_order_acquire) != kMade) std::this_thread::yield();
  return Value();
}

void FixedError::FailUnmade() const {
  log::Panic(std::string("fixed error value asked for before it was made: ") + text());
}

}  // namespace stamp
