// Text formatting: the line printer Fprintln, Sprint and Errorf.
//
// All three fill a printer taken from a process-wide pool and give it back when the call ends, so
// a call that formats a line no longer than the pooled buffers allocates nothing of its own.
// Every function here is safe to call from any thread at any time; no lock is held while
// formatting or while a destination's Write runs.
//
// Operands are Args: texts (never quoted, escaped or checked for UTF-8 unless a directive says so),
// error values (their Text; an absent Error prints "<nil>"), the absent operand nullptr ("<nil>"),
// integers (decimal) and bools (true/false). An Arg only refers to its operand, so it must not
// outlive the full expression that made it. A failure thrown by an error's Text is caught: the
// operand's place holds a "%!v(PANIC=Error method: ...)" notation and the call goes on.
//
// Errorf's directives: %v (default form), %s (text or error), %q (quoted text or error text, in
// double quotes with escapes: log/quote.h), %d (integer), %w (an error, recorded as the one the
// result wraps), %% (a percent sign). Flag characters "#0+- " between the percent sign and the
// verb are accepted and have no effect. A directive that does not fit stands as a "%!" notation:
// "%!q(int=5)" (verb unfit for the operand), "%!d(MISSING)" (no operand left), "%!(NOVERB)" (a
// percent sign ends the format), "%!(EXTRA string=x, int=1)" (operands left over).
#ifndef STAMP_LOG_FMT_H_
#define STAMP_LOG_FMT_H_

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "log/base/error.h"
#include "log/writer.h"

namespace stamp::log {

// One operand. Implicitly made from what the functions below accept.
class Arg {
 public:
  enum class Kind : uint8_t { kNil, kText, kError, kInt, kUint, kBool };

  Arg(std::nullptr_t) noexcept : kind_(Kind::kNil) {}
  Arg(std::string_view s) noexcept : kind_(Kind::kText), u_(s) {}
  Arg(const std::string& s) noexcept : Arg(std::string_view(s)) {}
  // A null pointer is the absent operand.
  Arg(const char* s) noexcept : kind_(s ? Kind::kText : Kind::kNil) {
    if (s != nullptr) u_.text = std::string_view(s);
  }
  Arg(const Error& e) noexcept : kind_(Kind::kError), u_(&e) {}
  template <std::signed_integral T>
  Arg(T v) noexcept : kind_(Kind::kInt), u_(static_cast<int64_t>(v)) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) Arg(T v)
  noexcept : kind_(Kind::kUint), u_(static_cast<uint64_t>(v)) {}
  // A template, so that pointers do not turn into bools.
  template <std::same_as<bool> T>
  Arg(T v) noexcept : kind_(Kind::kBool), u_(static_cast<uint64_t>(v)) {}
  // Whether a char is a number or a text is not guessed: pass a std::string_view or an int.
  Arg(char) = delete;

  Kind kind() const noexcept { return kind_; }
  // REQUIRES: kind() == Kind::kText.
  std::string_view text() const noexcept { return u_.text; }
  // REQUIRES: kind() == Kind::kError.
  const Error& error() const noexcept { return *u_.error; }
  // REQUIRES: kind() == Kind::kInt.
  int64_t int_value() const noexcept { return u_.i; }
  // REQUIRES: kind() == Kind::kUint or Kind::kBool.
  uint64_t uint_value() const noexcept { return u_.u; }

 private:
  union Value {
    Value() noexcept : u(0) {}
    explicit Value(std::string_view s) noexcept : text(s) {}
    explicit Value(const Error* e) noexcept : error(e) {}
    explicit Value(int64_t v) noexcept : i(v) {}
    explicit Value(uint64_t v) noexcept : u(v) {}
    std::string_view text;
    const Error* error;
    int64_t i;
    uint64_t u;
  };
  Kind kind_;
  Value u_;
};

// Writes the operands' default forms, a blank between every two of them, and a newline to w in
// exactly one Write, and returns that Write's count and error unchanged (a short count is not
// compared with the line's length, nor retried). The bytes are lent to Write for the call only.
WriteResult Fprintln(Writer& w, std::span<const Arg> operands);

// The operands' default forms, with a blank between two operands only when neither is a text.
// Nothing is appended: Sprint of one error is exactly that error's Text.
std::string Sprint(std::span<const Arg> operands);

// A new error value, never absent, whose text is format with its directives filled from operands
// (see the top of this file). With a %w directive whose operand is a present error, the result is
// a wrapError around that error; otherwise it is a new errorString. Two calls never give equal
// values.
Error Errorf(std::string_view format, std::span<const Arg> operands);

template <class... T>
WriteResult Fprintln(Writer& w, const T&... operands) {
  const std::array<Arg, sizeof...(T)> args = {Arg(operands)...};
  return Fprintln(w, std::span<const Arg>(args));
}

template <class... T>
std::string Sprint(const T&... operands) {
  const std::array<Arg, sizeof...(T)> args = {Arg(operands)...};
  return Sprint(std::span<const Arg>(args));
}

template <class... T>
Error Errorf(std::string_view format, const T&... operands) {
  const std::array<Arg, sizeof...(T)> args = {Arg(operands)...};
  return Errorf(format, std::span<const Arg>(args));
}

// Start-up action of text formatting. The services need no preparation (the printer pool starts
// empty and fills on use); it exists so that the start-up list names every component.
void InitFormatting();

}  // namespace stamp::log

#endif  // STAMP_LOG_FMT_H_
