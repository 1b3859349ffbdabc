#include "log/base/error.h"

#include <string.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cstddef>
#include <new>

namespace stamp {

Error ErrorRep::Unwrap() const { return Error(); }

std::string Error::Text() const { return rep_ ? rep_->Text() : std::string(); }

Error Error::Unwrap() const { return rep_ ? rep_->Unwrap() : Error(); }

Error wrapError::Unwrap() const { return err; }

Error NewError(std::string text) { return Error(std::make_shared<errorString>(std::move(text))); }

namespace {

// The rep of a fixed error: a plain error over a static text.
class StaticTextRep final : public ErrorRep {
 public:
  explicit StaticTextRep(const char* s) : s(s) {}
  std::string Text() const override { return s; }
  const char* const s;
  // Links the reps that did not fit the slots below, so that they stay reachable.
  const StaticTextRep* next = nullptr;
};

// Room for the fixed errors of every component; more take heap memory, linked from g_overflow.
constexpr size_t kFixedErrorSlots = 64;
alignas(
    StaticTextRep) constinit unsigned char g_slots[kFixedErrorSlots][sizeof(StaticTextRep)] = {};
constinit std::atomic<size_t> g_slots_used{0};
constinit std::atomic<const StaticTextRep*> g_overflow{nullptr};

}  // namespace

Error NewFixedError(StaticText text) {
  const StaticTextRep* rep;
  if (size_t i = g_slots_used.fetch_add(1, std::memory_order_relaxed); i < kFixedErrorSlots) {
    rep = new (g_slots[i]) StaticTextRep(text.c_str());
  } else {
    auto* extra = new StaticTextRep(text.c_str());
    extra->next = g_overflow.load(std::memory_order_relaxed);
    while (!g_overflow.compare_exchange_weak(extra->next, extra, std::memory_order_release,
                                             std::memory_order_relaxed)) {
    }
    rep = extra;
  }
  // No owner: the rep is never freed, and copies of the value count no references.
  return Error(std::shared_ptr<const ErrorRep>(std::shared_ptr<const ErrorRep>(), rep));
}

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
