#include "log/logger.h"

#include <time.h>

#include <atomic>
#include <cstdint>
#include <exception>

#include "log/civil_time.h"
#include "log/exit.h"
#include "log/file.h"
#include "log/zone.h"

namespace stamp::log {
namespace {

class DiscardWriter final : public Writer {
 public:
  constexpr DiscardWriter() = default;
  WriteResult Write(std::string_view p) override {
    return WriteResult{static_cast<int64_t>(p.size()), Error()};
  }
};

constinit DiscardWriter discard_writer;
constinit std::atomic<Time (*)()> now_for_testing{nullptr};
constinit Logger* std_logger = nullptr;

// Appends the decimal digits of value, zero-padded on the left to width digits. The header's
// numbers go through here rather than a general formatter, so a line needs no allocation once
// the buffer has grown to fit. A negative value (never a real date) keeps its sign in front.
void itoa(std::string* buffer, int64_t value, int width) {
  uint64_t u = static_cast<uint64_t>(value);
  if (value < 0) {
    buffer->push_back('-');
    u = ~u + 1;
  }
  char digits[20];
  int n = 0;
  while (u >= 10 || n + 1 < width) {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  }
  digits[n++] = static_cast<char>('0' + u);
  while (n > 0) buffer->push_back(digits[--n]);
}

}  // namespace

Time Now() {
  if (Time (*fn)() = now_for_testing.load(std::memory_order_acquire)) return fn();
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return Time{static_cast<int64_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec)};
}

void SetNowForTesting(Time (*fn)()) { now_for_testing.store(fn, std::memory_order_release); }

Logger::Logger(Writer* out, std::string prefix, int64_t flag)
    : prefix(std::move(prefix)), flag(flag), out(out), isDiscard(out == &Discard() ? 1 : 0) {}

std::unique_ptr<Logger> New(Writer* out, std::string prefix, int64_t flag) {
  return std::unique_ptr<Logger>(new Logger(out, std::move(prefix), flag));
}

void Logger::formatHeader(std::string* buffer, Time t, std::string_view file, int line) const {
  if ((flag & kMsgPrefix) == 0) buffer->append(prefix);
  if ((flag & (kDate | kTime | kMicroseconds)) != 0) {
    // The local zone is chosen here, at the first local time shown, and not before.
    const Zone& zone = (flag & kUTC) != 0 ? UTCZone() : LocalZone();
    const CivilTime c = ToCivil(t.sec, zone.OffsetAt(t.sec));
    if ((flag & kDate) != 0) {
      itoa(buffer, c.year, 4);
      buffer->push_back('/');
      itoa(buffer, c.month, 2);
      buffer->push_back('/');
      itoa(buffer, c.day, 2);
      buffer->push_back(' ');
    }
    if ((flag & (kTime | kMicroseconds)) != 0) {
      itoa(buffer, c.hour, 2);
      buffer->push_back(':');
      itoa(buffer, c.minute, 2);
      buffer->push_back(':');
      itoa(buffer, c.second, 2);
      if ((flag & kMicroseconds) != 0) {
        buffer->push_back('.');
        itoa(buffer, t.nsec / 1000, 6);
      }
      buffer->push_back(' ');
    }
  }
  if ((flag & (kShortFile | kLongFile)) != 0) {
    if ((flag & kShortFile) != 0) {
      // A "/" in the first position does not count: "/c.x" stays whole.
      const size_t slash = file.rfind('/');
      if (slash != std::string_view::npos && slash > 0) file.remove_prefix(slash + 1);
    }
    buffer->append(file);
    buffer->push_back(':');
    itoa(buffer, line, -1);
    buffer->append(": ");
  }
  if ((flag & kMsgPrefix) != 0) buffer->append(prefix);
}

Error Logger::Output(int64_t calldepth, std::string_view text, CallSite site) {
  (void)calldepth;  // The call site arrives in `site`; see the header.
  const Time now = Now();  // Before the lock: the header shows when the line was asked for.
  MutexLock lock(&mu);
  std::string_view file;
  int line = 0;
  if ((flag & (kShortFile | kLongFile)) != 0) {
    // Working out the call site happens outside the lock, so that a slower way of finding it
    // would never hold up the other lines.
    mu.Unlock();
    if (site.file != nullptr) {
      file = site.file;
      line = site.line;
    } else {
      file = "???";
    }
    mu.Lock();
  }
  buf.clear();
  formatHeader(&buf, now, file, line);
  buf.append(text);
  if (text.empty() || text.back() != '\n') buf.push_back('\n');
  return out->Write(buf).err;
}

Writer& Discard() { return discard_writer; }

Logger* Std() { return std_logger; }

void InitStandardLogger() {
  // Lives until the process ends: nothing may log into a destroyed logger during exit.
  std_logger = New(Stderr, "", Logger::kStdFlags).release();
}

namespace internal {

void FatalLine(const std::string& text) {
  try {
    // The call depth names Fatal's caller; the standard logger's flags never show it.
    (void)Std()->Output(2, text, CallSite(nullptr, 0));
  } catch (...) {
    // Nothing may keep Fatal from ending the process with status 1.
  }
  Exit(1);
}

}  // namespace internal

}  // namespace stamp::log
