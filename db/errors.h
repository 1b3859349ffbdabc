// The database layer's fixed error values, and FixedError, the one way they are made.
//
// A fixed value is made once and every call returns that same value, so callers recognise one by
// comparing with it. The values live until the process ends and are never destroyed. All of this
// is safe for concurrent use.
#ifndef STAMP_DB_ERRORS_H_
#define STAMP_DB_ERRORS_H_

#include <atomic>
#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include "log/base/error.h"

namespace stamp::db {

// Made by the layer's start-up action (InitDatabaseLayer in db/registry.h), in this order; the
// calls require it: asking for one before it has run is an unrecovered failure.
// "destination pointer is nil"
const Error& NilDestinationError();
// "sql: no rows in result set": a single-row query found no row.
const Error& NoRowInResultError();
// "sql: database is closed"
const Error& DatabaseClosedError();
// "sql: connection is already closed"
const Error& ConnectionDoneError();
// "sql: transaction has already been committed or rolled back"
const Error& TransactionDoneError();
// "sql: Rows are closed"
const Error& RowsClosedError();
// "sql: no Rows available": a multi-row result has no rows to describe.
const Error& RowsUnavailableError();

// Made on first use, by whichever task asks first.
// "driver: bad connection": a connection is unusable and the operation may be retried on another.
const Error& BadConnectionError();
// "context canceled": the Err of a context cancelled by its cancel operation.
const Error& ContextCanceledError();

// The start-up action makes its values in two steps, with the registry made between them:
// "destination pointer is nil", then the others in the order listed.
void MakeFirstStartUpError();
void MakeOtherStartUpErrors();

// Test hook: the texts of the start-up values that have been made, in the order listed.
std::vector<std::string> StartUpErrorsMadeForTesting();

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

}  // namespace stamp::db

#endif  // STAMP_DB_ERRORS_H_
