// NoDestructor<T>: a T with static storage duration that is never destroyed.
//
// For a function-local static that must live until the process ends without a static destructor
// and without a heap allocation: `static NoDestructor<DiscardWriter> w;`. (Fixed error values
// have a FixedError of their own, log/base/fixed_error.h.)
// The T is built in place by the constructor; NoDestructor itself is trivially destructible, so no
// destructor is registered to run at exit.
#ifndef STAMP_LOG_BASE_NO_DESTRUCTOR_H_
#define STAMP_LOG_BASE_NO_DESTRUCTOR_H_

#include <new>
#include <string>
#include <type_traits>
#include <utility>

namespace stamp::log {

template <class T>
class NoDestructor {
 public:
  template <class... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  const T& operator*() const { return *get(); }
  const T* operator->() const { return get(); }
  const T* get() const { return std::launder(reinterpret_cast<const T*>(storage_)); }
  T& operator*() { return *get(); }
  T* operator->() { return get(); }
  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

static_assert(std::is_trivially_destructible_v<NoDestructor<std::string>>);

}  // namespace stamp::log

#endif  // STAMP_LOG_BASE_NO_DESTRUCTOR_H_
