#include "log/logger.h"

#include <array>
#include <cstdint>

#include "log/base/no_destructor.h"
#include "log/base/process.h"
#include "log/file.h"
#include "log/zone/civil_time.h"
#include "log/zone/zone.h"

namespace stamp::log {
namespace {

class DiscardWriter final : public Writer {
 public:
  constexpr DiscardWriter() = default;
  WriteResult Write(std::string_view p) override {
    return WriteResult{static_cast<int64_t>(p.size()), Error()};
  }
};

constinit Logger* std_logger = nullptr;

// "00" to "99" one after another: a pair of digits is looked up instead of divided out.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Writes the two digits of v at p and returns the end. REQUIRES: v < 100.
char* Pair(char* p, size_t v) {
  p[0] = kDigitPairs[2 * v];
  p[1] = kDigitPairs[2 * v + 1];
  return p + 2;
}

// Writes the decimal digits of value at p, zero-padded on the left to width digits, and returns
// the end; a width of 1 or less gives the number's own digits. The header's numbers go through
// here rather than the general formatter, so a line allocates nothing once the buffer has grown to
// fit. A negative value (a year before 1 BC, never a real log time) keeps its sign in front.
// REQUIRES: width <= 20; p has room for 21 characters.
char* itoa(char* p, int64_t value, int width) {
  uint64_t u = static_cast<uint64_t>(value);
  if (value < 0) {
    *p++ = '-';
    u = ~u + 1;
  }
  // Most of the header's numbers: two digits, and a year of four.
  if (u < 100 && width <= 2) {
    if (u >= 10 || width == 2) return Pair(p, u);
    *p++ = static_cast<char>('0' + u);
    return p;
  }
  if (u < 10000 && width == 4) {
    return Pair(Pair(p, u / 100), u % 100);
  }
  int n = 1;
  for (uint64_t rest = u / 10; rest != 0; rest /= 10) ++n;
  if (n < width) n = width;
  // Written in place from the last digit back: a copy from a scratch array would read bytes that
  // were just stored one at a time, which stalls.
  char* const end = p + n;
  for (char* d = end; d > p;) {
    *--d = static_cast<char>('0' + u % 10);
    u /= 10;
  }
  return end;
}

// The longest date and clock: a signed 20-digit year, "/01/02 " and "03:04:05.000000 ".
constexpr size_t kMaxDateTime = 21 + 7 + 16;
// The longest ":line: " of a call site.
constexpr size_t kMaxLine = 1 + 21 + 2;

// The civil time of the instant unix_seconds at the given offset, remembered for the last second
// this thread asked about: lines come in bursts within one second, and the calendar arithmetic is a
// large part of a line's cost.
CivilTime CivilAt(int64_t unix_seconds, int32_t offset) {
  struct Last {
    int64_t unix_seconds = 0;
    int32_t offset = 0;
    bool valid = false;
    CivilTime civil;
  };
  thread_local Last last;
  if (!last.valid || last.unix_seconds != unix_seconds || last.offset != offset) {
    last.civil = ToCivil(unix_seconds, offset);
    last.unix_seconds = unix_seconds;
    last.offset = offset;
    last.valid = true;
  }
  return last.civil;
}

// Lets fill write at most max bytes at the end of *buffer and keeps the ones it wrote (fill
// returns their end). The bytes go straight into the buffer, with no copy from a scratch array.
template <class Fill>
void AppendAtMost(std::string* buffer, size_t max, Fill fill) {
  const size_t at = buffer->size();
  buffer->resize(at + max);
  char* const begin = buffer->data() + at;
  char* const end = fill(begin);
  buffer->resize(at + static_cast<size_t>(end - begin));
}

}  // namespace

Logger::Logger(Writer* out, std::string prefix, int64_t flag)
    : prefix(std::move(prefix)), flag(flag), out(out), isDiscard(out == &Discard() ? 1 : 0) {}

std::unique_ptr<Logger> New(Writer* out, std::string prefix, int64_t flag) {
  return std::unique_ptr<Logger>(new Logger(out, std::move(prefix), flag));
}

void Logger::formatHeader(std::string* buffer, Time t, std::string_view file, int64_t line) const {
  if ((flag & kMsgPrefix) == 0) buffer->append(prefix);
  if ((flag & (kDate | kTime | kMicroseconds)) != 0) {
    // The only place the local zone is asked for: it is chosen at the first local time shown.
    const Zone& zone = (flag & kUTC) != 0 ? UTCZone() : LocalZone();
    const CivilTime c = CivilAt(t.sec, zone.OffsetAt(t.sec));
    AppendAtMost(buffer, kMaxDateTime, [&](char* p) {
      if ((flag & kDate) != 0) {
        p = itoa(p, c.year, 4);
        *p++ = '/';
        p = itoa(p, c.month, 2);
        *p++ = '/';
        p = itoa(p, c.day, 2);
        *p++ = ' ';
      }
      if ((flag & (kTime | kMicroseconds)) != 0) {
        p = itoa(p, c.hour, 2);
        *p++ = ':';
        p = itoa(p, c.minute, 2);
        *p++ = ':';
        p = itoa(p, c.second, 2);
        if ((flag & kMicroseconds) != 0) {
          *p++ = '.';
          p = itoa(p, t.nsec / 1000, 6);
        }
        *p++ = ' ';
      }
      return p;
    });
  }
  if ((flag & (kShortFile | kLongFile)) != 0) {
    if ((flag & kShortFile) != 0) {
      // A "/" in the first position does not count: "/c.x" stays whole.
      const size_t slash = file.rfind('/');
      if (slash != std::string_view::npos && slash > 0) file.remove_prefix(slash + 1);
    }
    buffer->append(file);
    AppendAtMost(buffer, kMaxLine, [&](char* p) {
      *p++ = ':';
      p = itoa(p, line, -1);
      *p++ = ':';
      *p++ = ' ';
      return p;
    });
  }
  if ((flag & kMsgPrefix) != 0) buffer->append(prefix);
}

Error Logger::Output(int64_t calldepth, std::string_view text, CallSite site) {
  static_cast<void>(calldepth);  // The frame it names arrives as `site`.
  // Before the lock: the header shows when the line was asked for, not when it got its turn.
  const Time now = Now();
  // The call site is known without a lookup, so it is settled before the lock rather than in a
  // release and retake of it.
  std::string_view file = "???";
  int64_t line = 0;
  if ((flag & (kShortFile | kLongFile)) != 0 && site.file != nullptr) {
    file = site.file;
    line = site.line;
  }
  MutexLock lock(&mu);
  buf.clear();
  formatHeader(&buf, now, file, line);
  buf.append(text);
  if (text.empty() || text.back() != '\n') buf.push_back('\n');
  return out->Write(buf).err;
}

Writer& Discard() {
  // Never destroyed, so no destructor is registered when the process starts.
  static NoDestructor<DiscardWriter> discard_writer;
  return *discard_writer;
}

Logger* Std() { return std_logger; }

void InitStandardLogger() {
  // Lives until the process ends: nothing may log into a destroyed logger during exit.
  std_logger = New(Stderr, "", Logger::kStdFlags).release();
}

namespace internal {

void Fatal(std::span<const Arg> operands, CallSite site) {
  try {
    // Call depth 2: the code that called Fatal, whose site the caller passed along. Without a
    // standard logger (Fatal before the start-up actions) there is no line, but still the exit.
    if (Logger* logger = Std()) static_cast<void>(logger->Output(2, Sprint(operands), site));
  } catch (...) {
    // Running out of memory for the text or the line must not keep the process from ending with
    // status 1.
  }
  Exit(1);
}

}  // namespace internal

}  // namespace stamp::log
