#include "log/logger.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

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

// Where a header goes while it is made: the logger's buffer, or a FixedLine.
struct StringSink {
  std::string* buffer;
  void Append(std::string_view s) { buffer->append(s); }
  template <class Fill>
  void AppendAtMost(size_t max, Fill fill) {
    ::stamp::log::AppendAtMost(buffer, max, fill);
  }
};

// A line put together in fixed storage, handed to the destination a storage-full at a time: one
// Write for any line that fits. Allocates nothing.
class FixedLine {
 public:
  explicit FixedLine(Writer* out) : out_(out) {}
  FixedLine(const FixedLine&) = delete;
  FixedLine& operator=(const FixedLine&) = delete;

  void Append(std::string_view s) {
    if (s.empty()) return;
    total_ += s.size();
    last_ = s.back();
    while (!s.empty()) {
      if (size_ == sizeof bytes_) Flush();
      const size_t n = std::min(s.size(), sizeof bytes_ - size_);
      std::memcpy(bytes_ + size_, s.data(), n);
      size_ += n;
      s.remove_prefix(n);
    }
  }
  // Lets fill write at most max bytes and appends them.
  // REQUIRES: max <= kMaxPiece.
  template <class Fill>
  void AppendAtMost([[maybe_unused]] size_t max, Fill fill) {
    char piece[kMaxPiece];
    Append(std::string_view(piece, static_cast<size_t>(fill(piece) - piece)));
  }
  // The count of bytes appended, and the last of them ('\0' before any).
  size_t total() const { return total_; }
  char last() const { return last_; }
  // Hands what is held to the destination; its error is of no use to a line that ends the process.
  void Flush() {
    if (size_ > 0) static_cast<void>(out_->Write(std::string_view(bytes_, size_)));
    size_ = 0;
  }

  static constexpr size_t kMaxPiece = 64;

 private:
  Writer* const out_;
  // Far more than a fatal line of this system takes.
  char bytes_[2048];
  size_t size_ = 0;
  size_t total_ = 0;
  char last_ = '\0';
};

// The file and line that the flags show for site.
std::pair<std::string_view, int64_t> ShownSite(int64_t flag, CallSite site) {
  if ((flag & (Logger::kShortFile | Logger::kLongFile)) != 0 && site.file != nullptr) {
    return {site.file, site.line};
  }
  return {"???", 0};
}

// What a header fills in at once fits FixedLine's scratch.
static_assert(kMaxDateTime <= FixedLine::kMaxPiece && kMaxLine <= FixedLine::kMaxPiece);

// Appends the header (and the prefix) that flag asks for, for time t in zone and the call site
// file:line, to sink.
template <class Sink>
void AppendHeader(Sink& sink, int64_t flag, std::string_view prefix, Time t, const Zone& zone,
                  std::string_view file, int64_t line) {
  if ((flag & Logger::kMsgPrefix) == 0) sink.Append(prefix);
  if ((flag & (Logger::kDate | Logger::kTime | Logger::kMicroseconds)) != 0) {
    const CivilTime c = CivilAt(t.sec, zone.OffsetAt(t.sec));
    sink.AppendAtMost(kMaxDateTime, [&](char* p) {
      if ((flag & Logger::kDate) != 0) {
        p = itoa(p, c.year, 4);
        *p++ = '/';
        p = itoa(p, c.month, 2);
        *p++ = '/';
        p = itoa(p, c.day, 2);
        *p++ = ' ';
      }
      if ((flag & (Logger::kTime | Logger::kMicroseconds)) != 0) {
        p = itoa(p, c.hour, 2);
        *p++ = ':';
        p = itoa(p, c.minute, 2);
        *p++ = ':';
        p = itoa(p, c.second, 2);
        if ((flag & Logger::kMicroseconds) != 0) {
          *p++ = '.';
          p = itoa(p, t.nsec / 1000, 6);
        }
        *p++ = ' ';
      }
      return p;
    });
  }
  if ((flag & (Logger::kShortFile | Logger::kLongFile)) != 0) {
    if ((flag & Logger::kShortFile) != 0) {
      // A "/" in the first position does not count: "/c.x" stays whole.
      const size_t slash = file.rfind('/');
      if (slash != std::string_view::npos && slash > 0) file.remove_prefix(slash + 1);
    }
    sink.Append(file);
    sink.AppendAtMost(kMaxLine, [&](char* p) {
      *p++ = ':';
      p = itoa(p, line, -1);
      *p++ = ':';
      *p++ = ' ';
      return p;
    });
  }
  if ((flag & Logger::kMsgPrefix) != 0) sink.Append(prefix);
}

// The text of a present error without allocating, when its kind keeps the text as it is.
const std::string* KeptText(const Error& err) {
  if (const auto* e = err.As<errorString>()) return &e->s;
  if (const auto* e = err.As<wrapError>()) return &e->msg;
  return nullptr;
}

// A sign and the 20 digits of the longest 64-bit integer.
constexpr size_t kMaxDigits = 21;
static_assert(kMaxDigits <= FixedLine::kMaxPiece);

// The operands joined as Sprint joins them, from what they give without allocating. Another kind
// of error's Text is tried, and its place stays empty when that fails.
void AppendOperands(FixedLine& line, std::span<const Arg> operands) {
  bool prev_text = false;
  for (size_t i = 0; i < operands.size(); ++i) {
    const Arg& a = operands[i];
    const bool is_text = a.kind() == Arg::Kind::kText;
    if (i > 0 && !is_text && !prev_text) line.Append(" ");
    prev_text = is_text;
    switch (a.kind()) {
      case Arg::Kind::kNil:
        line.Append("<nil>");
        break;
      case Arg::Kind::kText:
        line.Append(a.text());
        break;
      case Arg::Kind::kError:
        if (a.error().ok()) {
          line.Append("<nil>");
        } else if (const std::string* kept = KeptText(a.error())) {
          line.Append(*kept);
        } else {
          try {
            line.Append(a.error().Text());
          } catch (...) {
          }
        }
        break;
      case Arg::Kind::kInt:
      case Arg::Kind::kUint:
        line.AppendAtMost(kMaxDigits, [&a](char* p) {
          return (a.kind() == Arg::Kind::kInt ? std::to_chars(p, p + kMaxDigits, a.int_value())
                                              : std::to_chars(p, p + kMaxDigits, a.uint_value()))
              .ptr;
        });
        break;
      case Arg::Kind::kBool:
        line.Append(a.uint_value() != 0 ? "true" : "false");
        break;
    }
  }
}

}  // namespace

Logger::Logger(Writer* out, std::string prefix, int64_t flag)
    : prefix(std::move(prefix)), flag(flag), out(out), isDiscard(out == &Discard() ? 1 : 0) {}

std::unique_ptr<Logger> New(Writer* out, std::string prefix, int64_t flag) {
  return std::unique_ptr<Logger>(new Logger(out, std::move(prefix), flag));
}

void Logger::formatHeader(std::string* buffer, Time t, std::string_view file, int64_t line) const {
  StringSink sink{buffer};
  // The only place the local zone is asked for: it is chosen at the first local time shown.
  const bool local = (flag & kUTC) == 0 && (flag & (kDate | kTime | kMicroseconds)) != 0;
  AppendHeader(sink, flag, prefix, t, local ? LocalZone() : UTCZone(), file, line);
}

Error Logger::Output(int64_t calldepth, std::string_view text, CallSite site) {
  static_cast<void>(calldepth);  // The frame it names arrives as `site`.
  // Before the lock: the header shows when the line was asked for, not when it got its turn.
  const Time now = Now();
  // The call site is known without a lookup, so it is settled before the lock rather than in a
  // release and retake of it.
  const auto [file, line] = ShownSite(flag, site);
  MutexLock lock(&mu);
  buf.clear();
  formatHeader(&buf, now, file, line);
  buf.append(text);
  if (text.empty() || text.back() != '\n') buf.push_back('\n');
  return out->Write(buf).err;
}

void Logger::OutputFallback(const std::string* text, std::span<const Arg> operands,
                            CallSite site) noexcept {
  try {
    const Time now = Now();
    const auto [file, line] = ShownSite(flag, site);
    MutexLock lock(&mu);
    FixedLine fixed(out);
    AppendHeader(fixed, flag, prefix, now, UTCZone(), file, line);
    const size_t header_size = fixed.total();
    if (text != nullptr) {
      fixed.Append(*text);
    } else {
      AppendOperands(fixed, operands);
    }
    if (fixed.total() == header_size || fixed.last() != '\n') fixed.Append("\n");
    fixed.Flush();
  } catch (...) {
    // Only an error's Text (caught where it is asked for) allocates above, but a destination's
    // Write may still throw.
  }
}

Writer& Discard() {
  // Never destroyed, so no destructor is registered when the process starts.
  static NoDestructor<DiscardWriter> discard_writer;
  return *discard_writer;
}

Logger* Std() { return std_logger; }

void InitStandardLogger() {
  // Lives until the process ends: nothing may log into a destroyed logger during exit.
  std_logger = New(stderr_stream, "", Logger::kStdFlags).release();
}

namespace internal {

void Fatal(std::span<const Arg> operands, CallSite site) {
  // Without a standard logger (Fatal before the start-up actions) there is no line, but still the
  // exit.
  Logger* const logger = Std();
  if (logger == nullptr) Exit(1);
  std::optional<std::string> text;
  try {
    text = Sprint(operands);
    // Call depth 2: the code that called Fatal, whose site the caller passed along.
    static_cast<void>(logger->Output(2, *text, site));
    Exit(1);
  } catch (...) {
    // Memory ran out for the text or the line (or the destination's Write threw). The line is
    // written all the same, in UTC and from fixed storage, with the text when it was made.
  }
  logger->OutputFallback(text ? &*text : nullptr, operands, site);
  Exit(1);
}

}  // namespace internal

}  // namespace stamp::log
