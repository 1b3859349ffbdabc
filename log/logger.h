// Loggers: each line a header (date, time, call site, as the flags ask), a message and a newline,
// handed to a Writer in one Write.
//
// A Logger is safe for concurrent use: its lock serialises the lines, so lines of different threads
// never mix and each reaches the destination in one Write. The lock is held across the Write, so a
// destination with its own write lock (a File) is always locked after the logger, never before it.
// The time is read before the lock is taken. The standard logger, Std(), writes to standard error
// with the local date and time; Fatal writes one line through it and ends the process with
// status 1. The local zone is chosen when a line first shows a local time, never earlier.
#ifndef STAMP_LOG_LOGGER_H_
#define STAMP_LOG_LOGGER_H_

#include <concepts>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "log/base/error.h"
#include "log/base/mutex.h"
#include "log/base/thread_annotations.h"
#include "log/clock.h"
#include "log/fmt.h"
#include "log/writer.h"

namespace stamp::log {

// The source file and line of a call. Defaulted in a signature, it names the caller's own call:
// the compiler fills in the file and line where the default is used. Explicit, so that a text
// passed where a site may stand (Fatal("text")) is never taken for a file name.
struct CallSite {
  explicit constexpr CallSite(const char* file = __builtin_FILE(), int line = __builtin_LINE())
      : file(file), line(line) {}
  const char* file;  // nullptr when unknown
  int line;
};

namespace internal {
[[noreturn]] void Fatal(std::span<const Arg> operands, CallSite site);
}  // namespace internal

class Logger {
 public:
  // Header flags, in any combination.
  static constexpr int64_t kDate = 1;          // 2024/03/07 then a blank
  static constexpr int64_t kTime = 2;          // 09:05:02 then a blank
  static constexpr int64_t kMicroseconds = 4;  // 09:05:02.123456 (implies the time)
  static constexpr int64_t kLongFile = 8;      // full source path and line, then ": "
  static constexpr int64_t kShortFile = 16;    // as kLongFile, only the last path element
  static constexpr int64_t kUTC = 32;          // date and time in UTC, not the local zone
  static constexpr int64_t kMsgPrefix = 64;    // the prefix just before the message
  static constexpr int64_t kStdFlags = kDate | kTime;

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Writes one line: the header, text, and a newline unless text already ends with one, in a single
  // Write to the logger's destination. Returns that Write's error; its count is dropped.
  //
  // The call site shown by kLongFile and kShortFile is `site`, which by default is the call of
  // Output itself (call depth 1). A caller that passes a larger calldepth names a frame further up
  // and passes that frame's site along, as Fatal does; calldepth itself is not interpreted. A site
  // with a null file shows as "???:0".
  Error Output(int64_t calldepth, std::string_view text, CallSite site = CallSite())
      STAMP_EXCLUDES(mu);

  // 1 when the destination was Discard() at creation, else 0.
  int32_t IsDiscardForTesting() const { return isDiscard; }

 private:
  friend std::unique_ptr<Logger> New(Writer* out, std::string prefix, int64_t flag);
  friend void internal::Fatal(std::span<const Arg> operands, CallSite site);
  Logger(Writer* out, std::string prefix, int64_t flag);

  // Fatal's line when Output could not make it: the header in UTC, then text, or when that is
  // null the operands as far as they can be had, written from fixed storage without allocating.
  void OutputFallback(const std::string* text, std::span<const Arg> operands,
                      CallSite site) noexcept STAMP_EXCLUDES(mu);

  // Appends the line's header (and the prefix) for time t and the call site file:line.
  void formatHeader(std::string* buffer, Time t, std::string_view file, int64_t line) const;

  // Lock order: mu is taken before the destination's own write lock (a File's), never after it.
  Mutex mu;
  // Constant after construction.
  const std::string prefix;
  const int64_t flag;
  Writer* const out;  // not owned
  // The line being built; keeps its storage from line to line.
  std::string buf STAMP_GUARDED_BY(mu);
  // Constant after construction; nothing in the logger reads it.
  const int32_t isDiscard;
};

// A new logger writing to *out, which must outlive it.
// REQUIRES: out != nullptr.
std::unique_ptr<Logger> New(Writer* out, std::string prefix, int64_t flag);

// The process-wide writer that drops its bytes and reports them all written, without error.
Writer& Discard();

// The standard logger: standard error, no prefix, kStdFlags. Null before InitStandardLogger.
Logger* Std();

// Start-up action: makes the standard logger. Reads neither the clock nor the zone.
// REQUIRES: InitStreams has run.
void InitStandardLogger();

// One operand of Fatal that also records where Fatal was called from.
class FatalOperand {
 public:
  template <class T>
  requires std::constructible_from<Arg, const T&> FatalOperand(
      const T& operand, CallSite site = CallSite())  // NOLINT: implicit on purpose
      : arg_(operand), site_(site) {}

  const Arg& arg() const { return arg_; }
  CallSite site() const { return site_; }

 private:
  Arg arg_;
  CallSite site_;
};

// Writes the operands, joined as Sprint joins them, as one line through the standard logger, then
// ends the process with status 1 at once, whether or not the line could be written. Never returns.
// Before InitStandardLogger has run there is no line, only the exit. When memory runs out for the
// text or the line, the line is still written, from fixed storage, with its date and time in UTC;
// without the text, the message is what the operands give without allocating: texts, numbers, and
// the texts of errors (of another kind than errorString and wrapError only if it can be had).
template <class... T>
[[noreturn]] void Fatal(FatalOperand first, const T&... rest) {
  const Arg operands[] = {first.arg(), Arg(rest)...};
  internal::Fatal(operands, first.site());
}
[[noreturn]] inline void Fatal(CallSite site = CallSite()) { internal::Fatal({}, site); }

}  // namespace stamp::log

#endif  // STAMP_LOG_LOGGER_H_
