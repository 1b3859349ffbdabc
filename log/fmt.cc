#include "log/fmt.h"

#include <cxxabi.h>

#include <charconv>
#include <exception>
#include <string>

#include "log/base/panic.h"
#include "log/printer.h"
#include "log/quote.h"

namespace stamp::log {
namespace internal {
namespace {

// A verb as it stands in the format: one character, which may take several bytes.
using Verb = std::string_view;

constexpr std::string_view kNil = "<nil>";

// Gives the printer back even when something throws past the fill steps (an allocation failure).
class PrinterHolder {
 public:
  PrinterHolder() : p_(newPrinter()) {}
  ~PrinterHolder() { free(p_); }
  PrinterHolder(const PrinterHolder&) = delete;
  PrinterHolder& operator=(const PrinterHolder&) = delete;
  Printer* get() const { return p_; }

 private:
  Printer* const p_;
};

bool IsText(const Arg& a) { return a.kind() == Arg::Kind::kText; }

// Whether a is the absent operand: nullptr, or an absent Error.
bool IsNil(const Arg& a) {
  return a.kind() == Arg::Kind::kNil || (a.kind() == Arg::Kind::kError && a.error().ok());
}

void AppendDecimal(Buffer* buf, const Arg& a) {
  char digits[24];
  const std::to_chars_result r =
      a.kind() == Arg::Kind::kInt ? std::to_chars(digits, digits + sizeof digits, a.int_value())
                                  : std::to_chars(digits, digits + sizeof digits, a.uint_value());
  buf->Append(std::string_view(digits, static_cast<size_t>(r.ptr - digits)));
}

// Appends the text of a present error, quoted when quote is set. A failure thrown by its Text is
// caught and written as a notation in the text's place.
void AppendErrorText(Printer* p, const ErrorRep& rep, Verb verb, bool quote) {
  std::string text;
  try {
    text = rep.Text();
  } catch (abi::__forced_unwind&) {
    throw;  // a cancelled thread must go on unwinding
  } catch (const std::exception& e) {
    Recovered();
    p->buf.Append("%!");
    p->buf.Append(verb);
    p->buf.Append("(PANIC=Error method: ");
    p->buf.Append(e.what());
    p->buf.Push(')');
    return;
  } catch (...) {
    Recovered();
    p->buf.Append("%!");
    p->buf.Append(verb);
    p->buf.Append("(PANIC=Error method: unknown failure)");
    return;
  }
  if (quote) {
    fmtQ(&p->buf, text);
  } else {
    p->buf.Append(text);
  }
}

std::string_view TypeName(const Arg& a) {
  switch (a.kind()) {
    case Arg::Kind::kNil:
      return kNil;
    case Arg::Kind::kText:
      return "string";
    case Arg::Kind::kError:
      return "error";
    case Arg::Kind::kInt:
      return "int";
    case Arg::Kind::kUint:
      return "uint";
    case Arg::Kind::kBool:
      return "bool";
  }
  return "?";
}

// The default form (the verb v).
void PrintDefault(Printer* p, const Arg& a) {
  if (IsNil(a)) {
    p->buf.Append(kNil);
    return;
  }
  switch (a.kind()) {
    case Arg::Kind::kNil:
      break;
    case Arg::Kind::kText:
      p->buf.Append(a.text());
      break;
    case Arg::Kind::kError:
      AppendErrorText(p, *a.error().rep(), "v", false);
      break;
    case Arg::Kind::kInt:
    case Arg::Kind::kUint:
      AppendDecimal(&p->buf, a);
      break;
    case Arg::Kind::kBool:
      p->buf.Append(a.uint_value() != 0 ? "true" : "false");
      break;
  }
}

// "type=value", or "<nil>" for the absent operand.
void PrintTyped(Printer* p, const Arg& a) {
  if (IsNil(a)) {
    p->buf.Append(kNil);
    return;
  }
  p->buf.Append(TypeName(a));
  p->buf.Push('=');
  PrintDefault(p, a);
}

// The notation of a verb that does not suit its operand: "%!q(int=5)", "%!d(<nil>)".
void BadVerb(Printer* p, const Arg& a, Verb verb) {
  p->buf.Append("%!");
  p->buf.Append(verb);
  p->buf.Push('(');
  PrintTyped(p, a);
  p->buf.Push(')');
}

void PrintArg(Printer* p, const Arg& a, Verb verb) {
  const char v = verb.size() == 1 ? verb[0] : '\0';
  // Only v suits the absent operand: its kind is kNil, or kError with no error present.
  const Arg::Kind kind = IsNil(a) ? Arg::Kind::kNil : a.kind();
  if (v == 'v') {
    PrintDefault(p, a);
  } else if (kind == Arg::Kind::kText && (v == 's' || v == 'q')) {
    if (v == 's') {
      p->buf.Append(a.text());
    } else {
      fmtQ(&p->buf, a.text());
    }
  } else if (kind == Arg::Kind::kError && (v == 's' || v == 'q')) {
    AppendErrorText(p, *a.error().rep(), verb, v == 'q');
  } else if (kind == Arg::Kind::kError && v == 'w' && p->wrap_errs && !p->wrapped_err) {
    p->wrapped_err = a.error();
    AppendErrorText(p, *a.error().rep(), verb, false);
  } else if ((kind == Arg::Kind::kInt || kind == Arg::Kind::kUint) && v == 'd') {
    AppendDecimal(&p->buf, a);
  } else {
    BadVerb(p, a, verb);
  }
}

bool IsFlag(char c) { return c == '#' || c == '0' || c == '+' || c == '-' || c == ' '; }

// The bytes of the character that starts s: one byte, or any byte from 0xC0 up (also one that no
// valid UTF-8 text holds) with the continuation bytes that follow it, three at most.
size_t CharLength(std::string_view s) {
  size_t n = 1;
  if (static_cast<unsigned char>(s[0]) >= 0xC0) {
    while (n < s.size() && n < 4 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
  }
  return n;
}

}  // namespace

void doPrintln(Printer* p, std::span<const Arg> operands) {
  for (size_t i = 0; i < operands.size(); ++i) {
    if (i > 0) p->buf.Push(' ');
    const Arg& a = operands[i];
    // Texts, the operands of every report line, skip the general path.
    if (IsText(a)) {
      p->buf.Append(a.text());
    } else {
      PrintDefault(p, a);
    }
  }
}

void doPrint(Printer* p, std::span<const Arg> operands) {
  bool prev_text = false;
  for (size_t i = 0; i < operands.size(); ++i) {
    const bool is_text = IsText(operands[i]);
    if (i > 0 && !is_text && !prev_text) p->buf.Push(' ');
    PrintDefault(p, operands[i]);
    prev_text = is_text;
  }
}

void doPrintf(Printer* p, std::string_view format, std::span<const Arg> operands) {
  size_t next = 0;  // the next operand not yet printed
  size_t i = 0;
  while (i < format.size()) {
    const size_t start = i;
    while (i < format.size() && format[i] != '%') ++i;
    p->buf.Append(format.substr(start, i - start));
    if (i == format.size()) break;
    ++i;  // the percent sign
    while (i < format.size() && IsFlag(format[i])) ++i;
    if (i == format.size()) {
      p->buf.Append("%!(NOVERB)");
      break;
    }
    const Verb verb = format.substr(i, CharLength(format.substr(i)));
    i += verb.size();
    if (verb == "%") {
      p->buf.Push('%');
      continue;
    }
    if (next == operands.size()) {
      p->buf.Append("%!");
      p->buf.Append(verb);
      p->buf.Append("(MISSING)");
      continue;
    }
    PrintArg(p, operands[next++], verb);
  }
  if (next < operands.size()) {
    p->buf.Append("%!(EXTRA ");
    for (size_t k = next; k < operands.size(); ++k) {
      if (k > next) p->buf.Append(", ");
      PrintTyped(p, operands[k]);
    }
    p->buf.Push(')');
  }
}

}  // namespace internal

WriteResult Fprintln(Writer& w, std::span<const Arg> operands) {
  internal::PrinterHolder holder;
  internal::Printer* p = holder.get();
  internal::doPrintln(p, operands);
  p->buf.Push('\n');
  return w.Write(p->buf.view());
}

std::string Sprint(std::span<const Arg> operands) {
  internal::PrinterHolder holder;
  internal::doPrint(holder.get(), operands);
  return std::string(holder.get()->buf.view());
}

Error Errorf(std::string_view format, std::span<const Arg> operands) {
  internal::PrinterHolder holder;
  internal::Printer* p = holder.get();
  p->wrap_errs = true;
  internal::doPrintf(p, format, operands);
  std::string text(p->buf.view());
  if (p->wrapped_err) {
    return Error(std::make_shared<wrapError>(std::move(text), p->wrapped_err));
  }
  return Error(std::make_shared<errorString>(std::move(text)));
}

void InitFormatting() {}

}  // namespace stamp::log
