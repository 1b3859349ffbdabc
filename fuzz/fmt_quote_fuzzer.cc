// Errorf's %q over arbitrary bytes: it must never crash, and the quoted text must decode back to
// exactly the input. The decoder below also checks that the quoted form is well formed: valid
// UTF-8 throughout, only printable characters (by the table the quoter uses) left bare, and each
// escape the one the quoting rules call for (so an over-escaping quoter fails here as well as a
// lossy one).
//
// The input is also used as a format with a few operands, to run the directive scanner over
// arbitrary bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/base/error.h"
#include "log/fmt.h"
#include "log/printer.h"
#include "log/quote.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view quoted) {
  std::fprintf(stderr, "fmt_quote_fuzzer: %s in %.*s\n", what, static_cast<int>(quoted.size()),
               quoted.data());
  std::abort();
}

// A well-formed UTF-8 character at the start of s: its code point and width. Written apart from
// the quoter's own decoder so that the two check each other.
std::optional<std::pair<char32_t, size_t>> DecodeUtf8(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = b(0);
  if (b0 < 0x80) return std::pair<char32_t, size_t>(b0, 1);
  size_t n = 0;
  char32_t r = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, r = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, r = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (s.size() < n) return std::nullopt;
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return std::nullopt;
    r = r << 6 | (b(i) & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return std::nullopt;
  return std::pair<char32_t, size_t>(r, n);
}

void AppendUtf8(std::string* out, char32_t r) {
  if (r < 0x80) {
    out->push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out->push_back(static_cast<char>(0xC0 | r >> 6));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | r >> 12));
    out->push_back(static_cast<char>(0x80 | (r >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | r >> 18));
    out->push_back(static_cast<char>(0x80 | (r >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

// Reads n lowercase hexadecimal digits at the front of s.
std::optional<uint32_t> Hex(std::string_view s, size_t n) {
  if (s.size() < n) return std::nullopt;
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      v = v << 4 | static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v = v << 4 | static_cast<uint32_t>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
  }
  return v;
}

// The bytes that the quoted form q stands for; aborts when q is not what the quoter may write.
// escaped_bytes gets the places in the result of the bytes written as \x escapes above 0x7F.
std::string Unquote(std::string_view q, std::vector<size_t>* escaped_bytes) {
  const std::string_view whole = q;
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') Fail("missing quotes", whole);
  q = q.substr(1, q.size() - 2);
  std::string out;
  while (!q.empty()) {
    if (q[0] != '\\') {
      const auto d = DecodeUtf8(q);
      if (!d) Fail("invalid UTF-8 left bare", whole);
      if (d->first == '"' || !stamp::log::internal::IsPrint(d->first)) {
        Fail("unescaped character", whole);
      }
      out.append(q.substr(0, d->second));
      q.remove_prefix(d->second);
      continue;
    }
    if (q.size() < 2) Fail("backslash at the end", whole);
    const char kind = q[1];
    q.remove_prefix(2);
    switch (kind) {
      case '"':
        out.push_back('"');
        continue;
      case '\\':
        out.push_back('\\');
        continue;
      case 'a':
        out.push_back('\a');
        continue;
      case 'b':
        out.push_back('\b');
        continue;
      case 'f':
        out.push_back('\f');
        continue;
      case 'n':
        out.push_back('\n');
        continue;
      case 'r':
        out.push_back('\r');
        continue;
      case 't':
        out.push_back('\t');
        continue;
      case 'v':
        out.push_back('\v');
        continue;
      default:
        break;
    }
    const size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
    if (digits == 0) Fail("unknown escape", whole);
    const std::optional<uint32_t> v = Hex(q, digits);
    if (!v) Fail("bad hexadecimal digits", whole);
    q.remove_prefix(digits);
    if (kind == 'x') {
      // A control character without a short escape (0x07 to 0x0D have one), or a byte that does
      // not decode at its place; the latter is checked against the input once it is known.
      if ((*v >= 0x07 && *v <= 0x0D) || (*v >= 0x20 && *v < 0x80)) {
        Fail("needless \\x escape", whole);
      }
      if (*v >= 0x80) escaped_bytes->push_back(out.size());
      out.push_back(static_cast<char>(*v));
      continue;
    }
    const char32_t r = *v;
    if (r < 0x20 || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF) ||
        stamp::log::internal::IsPrint(r) || (kind == 'u') != (r < 0x10000)) {
      Fail("wrong \\u or \\U escape", whole);
    }
    AppendUtf8(&out, r);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  const stamp::Error quoted = stamp::log::Errorf("%q", in);
  if (!quoted || quoted.As<stamp::errorString>() == nullptr) Fail("not a plain error", "");
  const std::string text = quoted.Text();
  std::vector<size_t> escaped_bytes;
  if (Unquote(text, &escaped_bytes) != in) Fail("does not decode back to the input", text);
  for (size_t at : escaped_bytes) {
    if (DecodeUtf8(in.substr(at))) Fail("a decodable character written as \\x escapes", text);
  }

  // The input as a format: any text at all must give an error value and nothing worse.
  const stamp::Error cause = stamp::NewError("cause");
  const stamp::Error formatted = stamp::log::Errorf(in, "text", cause, nullptr, -1);
  if (!formatted) Fail("absent error", "");
  return 0;
}
