// The quoted form of a text, which the %q directive writes: the text between double quotes, with
// every character that would not read back unambiguously written as an escape. Quoting is a pure
// function of its input and safe from any thread.
//
// The rules, character by character, for a text taken as UTF-8:
// - A double quote and a backslash are preceded by a backslash: \" and \\.
// - Any other printable character (IsPrint below) stands as its own bytes, unchanged.
// - Seven control characters take their one-letter escapes: \a (U+0007), \b (U+0008),
//   \f (U+000C), \n (U+000A), \r (U+000D), \t (U+0009), \v (U+000B).
// - Any other character below U+0020 is \x and two lower-case hexadecimal digits; any other
//   non-printable character is \u and four digits up to U+FFFF, \U and eight digits above it.
// - A byte that does not start a well-formed UTF-8 sequence (RFC 3629: no overlong forms, no
//   surrogates, nothing above U+10FFFF, nothing cut short) is \x and its two digits, and the
//   text goes on at the next byte.
// The result is therefore always valid UTF-8 and decodes back to exactly the bytes it was made
// from.
#ifndef STAMP_LOG_QUOTE_H_
#define STAMP_LOG_QUOTE_H_

#include <string_view>

#include "log/printer.h"

namespace stamp::log::internal {

// Appends the quoted form of s to buf.
void fmtQ(Buffer* buf, std::string_view s);

// Whether the code point r is printable: U+0020, or a letter, mark, number, punctuation or symbol
// in Unicode 13.0.0.
bool IsPrint(char32_t r);

}  // namespace stamp::log::internal

#endif  // STAMP_LOG_QUOTE_H_
