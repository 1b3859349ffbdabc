#include "log/error.h"

#include <string.h>

#include <array>
#include <cctype>

namespace stamp {

Error ErrorRep::Unwrap() const { return Error(); }

std::string Error::Text() const { return rep_ ? rep_->Text() : std::string(); }

Error Error::Unwrap() const { return rep_ ? rep_->Unwrap() : Error(); }

Error wrapError::Unwrap() const { return err; }

Error NewError(std::string text) { return Error(std::make_shared<errorString>(std::move(text))); }

std::string ErrnoText(int number) {
  // strerror is neither thread-safe nor right for unknown numbers; strerrordesc_np gives the
  // description or nothing.
  const char* desc = strerrordesc_np(number);
  if (desc == nullptr) return "errno " + std::to_string(number);
  std::string text(desc);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string Errno::Text() const { return ErrnoText(number); }

namespace {
// Error numbers the C library knows fit below this bound; larger ones get a fresh value each time.
constexpr int kInternedErrnos = 256;
}  // namespace

Error ErrnoError(int number) {
  static const std::array<Error, kInternedErrnos>* const table = [] {
    auto* t = new std::array<Error, kInternedErrnos>;
    for (int i = 0; i < kInternedErrnos; ++i) (*t)[i] = Error(std::make_shared<Errno>(i));
    return t;
  }();
  if (number >= 0 && number < kInternedErrnos) return (*table)[number];
  return Error(std::make_shared<Errno>(number));
}

bool Is(const Error& err, const Error& target) {
  for (Error e = err; e; e = e.Unwrap()) {
    if (e == target) return true;
  }
  return !err && !target;
}

}  // namespace stamp
