#include "log/quote.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace stamp::log::internal {
namespace {

struct PrintableRange16 {
  uint16_t lo, hi;
};
struct PrintableRange32 {
  uint32_t lo, hi;
};

#include "log/printable_table.inc"

template <class Range, size_t N>
bool InRanges(const Range (&table)[N], char32_t r) {
  // The first range whose upper end is at or above r is the only one that can hold it.
  const Range* it = std::lower_bound(std::begin(table), std::end(table), r,
                                     [](const Range& range, char32_t v) { return range.hi < v; });
  return it != std::end(table) && it->lo <= r;
}

constexpr char kHex[] = "0123456789abcdef";

void AppendHex(Buffer* buf, uint32_t v, int digits) {
  char out[8];
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = kHex[v & 0xF];
    v >>= 4;
  }
  buf->Append(std::string_view(out, static_cast<size_t>(digits)));
}

// One decoded character: its code point and the count of bytes it took. ok is false when the
// bytes at that place are no well-formed UTF-8 sequence (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF, nothing cut short); then width is 1.
struct Decoded {
  char32_t r;
  size_t width;
  bool ok;
};

Decoded DecodeUtf8(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const auto cont = [&](size_t i, uint8_t lo, uint8_t hi) {
    return i < s.size() && b(i) >= lo && b(i) <= hi;
  };
  constexpr Decoded kBad = {0, 1, false};
  const uint8_t b0 = b(0);
  if (b0 < 0x80) return {b0, 1, true};
  if (b0 < 0xC2) return kBad;  // a continuation byte, or the start of an overlong 2-byte form
  if (b0 < 0xE0) {
    if (!cont(1, 0x80, 0xBF)) return kBad;
    return {static_cast<char32_t>((b0 & 0x1F) << 6 | (b(1) & 0x3F)), 2, true};
  }
  if (b0 < 0xF0) {
    // E0 needs A0.. (else overlong); ED needs ..9F (else a surrogate).
    const uint8_t lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const uint8_t hi = b0 == 0xED ? 0x9F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2, 0x80, 0xBF)) return kBad;
    return {static_cast<char32_t>((b0 & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F)), 3, true};
  }
  if (b0 < 0xF5) {
    // F0 needs 90.. (else overlong); F4 needs ..8F (else above U+10FFFF).
    const uint8_t lo = b0 == 0xF0 ? 0x90 : 0x80;
    const uint8_t hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2, 0x80, 0xBF) || !cont(3, 0x80, 0xBF)) return kBad;
    return {static_cast<char32_t>((b0 & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 |
                                  (b(3) & 0x3F)),
            4, true};
  }
  return kBad;
}

}  // namespace

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r < 0x10000) return InRanges(kPrintable16, r);
  return InRanges(kPrintable32, r);
}

void fmtQ(Buffer* buf, std::string_view s) {
  buf->Push('"');
  while (!s.empty()) {
    // Runs of printable ASCII other than the two escaped characters go out in one append.
    size_t run = 0;
    while (run < s.size()) {
      const auto c = static_cast<unsigned char>(s[run]);
      if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') break;
      ++run;
    }
    if (run > 0) {
      buf->Append(s.substr(0, run));
      s.remove_prefix(run);
      continue;
    }
    const Decoded d = DecodeUtf8(s);
    const std::string_view bytes = s.substr(0, d.width);
    s.remove_prefix(d.width);
    if (!d.ok) {
      buf->Append("\\x");
      AppendHex(buf, static_cast<uint8_t>(bytes[0]), 2);
      continue;
    }
    const char32_t r = d.r;
    if (r == '"' || r == '\\') {
      buf->Push('\\');
      buf->Push(static_cast<char>(r));
    } else if (IsPrint(r)) {
      buf->Append(bytes);
    } else {
      switch (r) {
        case '\a':
          buf->Append("\\a");
          break;
        case '\b':
          buf->Append("\\b");
          break;
        case '\f':
          buf->Append("\\f");
          break;
        case '\n':
          buf->Append("\\n");
          break;
        case '\r':
          buf->Append("\\r");
          break;
        case '\t':
          buf->Append("\\t");
          break;
        case '\v':
          buf->Append("\\v");
          break;
        default:
          if (r < 0x20) {
            buf->Append("\\x");
            AppendHex(buf, r, 2);
          } else if (r < 0x10000) {
            buf->Append("\\u");
            AppendHex(buf, r, 4);
          } else {
            buf->Append("\\U");
            AppendHex(buf, r, 8);
          }
      }
    }
  }
  buf->Push('"');
}

}  // namespace stamp::log::internal
