// Error values: the one way every part of stamp reports a failure.
//
// An Error is either absent (success; a null pointer, free to make, copy and test) or refers to an
// immutable ErrorRep that carries the text. Two Errors are equal exactly when they refer to the
// very same rep: a component that makes a fixed value once and returns it each time can be
// recognised by comparing with it, and two values with the same text made by two calls are never
// equal. Typed records (a path error, a database error) are ErrorRep subclasses that callers read
// through As<T>(). Error values are immutable, so they may be shared between threads freely.
#ifndef STAMP_LOG_BASE_ERROR_H_
#define STAMP_LOG_BASE_ERROR_H_

#include <memory>
#include <string>
#include <string_view>

namespace stamp {

class Error;

// What an error value is made of. Subclasses are immutable after construction.
class ErrorRep {
 public:
  virtual ~ErrorRep() = default;
  // The error's message. May throw; formatters catch what it throws.
  virtual std::string Text() const = 0;
  // The error this one wraps, or an absent Error.
  virtual Error Unwrap() const;
};

class Error {
 public:
  constexpr Error() noexcept = default;
  explicit Error(std::shared_ptr<const ErrorRep> rep) noexcept : rep_(std::move(rep)) {}

  // True when no error is present.
  bool ok() const noexcept { return rep_ == nullptr; }
  // True when an error is present.
  explicit operator bool() const noexcept { return rep_ != nullptr; }

  // The error's message; the empty text for an absent error.
  std::string Text() const;
  // The wrapped cause, or an absent Error.
  Error Unwrap() const;

  // The rep as a T when it is one, else nullptr.
  template <class T>
  const T* As() const noexcept {
    return dynamic_cast<const T*>(rep_.get());
  }
  const ErrorRep* rep() const noexcept { return rep_.get(); }

  // Identity, never text.
  friend bool operator==(const Error& a, const Error& b) noexcept { return a.rep_ == b.rep_; }

 private:
  std::shared_ptr<const ErrorRep> rep_;
};

// A plain error with a fixed text. Each call makes a new value.
class errorString final : public ErrorRep {
 public:
  explicit errorString(std::string s) : s(std::move(s)) {}
  std::string Text() const override { return s; }
  const std::string s;
};

// An error with its own text that wraps a cause.
class wrapError final : public ErrorRep {
 public:
  wrapError(std::string msg, Error err) : msg(std::move(msg)), err(std::move(err)) {}
  std::string Text() const override { return msg; }
  Error Unwrap() const override;
  const std::string msg;
  const Error err;
};

// A new plain error value with the given text.
Error NewError(std::string text);

// A text fixed when the program is compiled, such as a string literal; it lives as long as the
// process. Anything else does not compile.
class StaticText {
 public:
  consteval StaticText(const char* text) : text_(text) {}  // NOLINT(google-explicit-constructor)
  const char* c_str() const noexcept { return text_; }

 private:
  const char* text_;
};

// A new plain error value over a static text, made without allocating and never freed: for the
// fixed values that components make once at start-up, where it keeps the heap out of the
// process's start. Like NewError, each call makes a value of its own.
Error NewFixedError(StaticText text);

// An operating-system error number as an error value. The value for a number is made once and
// returned each time, so `err == ErrnoError(EPIPE)` recognises a broken pipe. Its text is the C
// library's description with the first letter lowered ("broken pipe"), or "errno N" for a number
// the library has no description for.
class Errno final : public ErrorRep {
 public:
  explicit Errno(int number) : number(number) {}
  std::string Text() const override;
  const int number;
};
Error ErrnoError(int number);

// The text of an error number, as Errno's Text gives it.
std::string ErrnoText(int number);

// True when err or any error it wraps is target (by identity).
bool Is(const Error& err, const Error& target);

}  // namespace stamp

#endif  // STAMP_LOG_BASE_ERROR_H_
