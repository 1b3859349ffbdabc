#include "log/base/panic.h"

#include <execinfo.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <exception>
#include <initializer_list>
#include <string_view>

#include "log/base/process.h"

namespace stamp::log {
namespace {


constexpr int kMaxFrames = 64;

// The exception that carries an unrecovered failure up its task. The trace is taken where Panic
// was called: by the time the guard catches it, the frames are gone.
class PanicError final : public std::exception {
 public:
  explicit PanicError(std::string message) : message_(std::move(message)) {
    depth_ = backtrace(frames_.data(), kMaxFrames);
  }
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }
  void WriteTrace(int fd) const { backtrace_symbols_fd(frames_.data(), depth_, fd); }

 private:
  std::string message_;
  std::array<void*, kMaxFrames> frames_{};
  int depth_ = 0;
};

// Writes the pieces as one write where the descriptor takes them whole, without allocating: the
// report must get out also when memory has run out.
void WriteAll(int fd, std::initializer_list<std::string_view> pieces) {
  std::array<iovec, 3> iov{};
  size_t count = 0;
  for (std::string_view piece : pieces) {
    iov[count++] = {const_cast<char*>(piece.data()), piece.size()};
  }
  size_t first = 0;
  while (first < count) {
    const ssize_t n = writev(fd, &iov[first], static_cast<int>(count - first));
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    auto done = static_cast<size_t>(n);
    while (first < count && done >= iov[first].iov_len) {
      done -= iov[first].iov_len;
      ++first;
    }
    if (first < count) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + done;
      iov[first].iov_len -= done;
    }
  }
}

// REQUIRES: the caller has counted itself in failing_tasks::reporting.
[[noreturn]] void Report(std::string_view message, const PanicError* panic) {
  WriteAll(2, {"panic: ", message, "\n\n"});
  if (panic != nullptr) {
    WriteAll(2, {"trace of the failing task:\n"});
    panic->WriteTrace(2);
  }
  Exit(2);
}

// Reports the exception in flight, if any, as an unrecovered failure.
// REQUIRES: the caller has counted itself in failing_tasks::reporting.
[[noreturn]] void ReportCurrent(std::string_view without_exception) {
  const std::exception_ptr current = std::current_exception();
  if (current == nullptr) Report(without_exception, nullptr);
  try {
    std::rethrow_exception(current);
  } catch (const PanicError& p) {
    Report(p.message(), &p);
  } catch (const std::exception& e) {
    Report(e.what(), nullptr);
  } catch (...) {
    Report("unknown exception", nullptr);
  }
}

}  // namespace

void Panic(std::string message) {
  failing_tasks::unwinding.fetch_add(1);
  throw PanicError(std::move(message));
}

void ReportUncaught() noexcept {
  // This task has run its releases and now reports instead of unwinding; counted as reporting
  // first, so that the end of the process never sees it as neither.
  failing_tasks::reporting.fetch_add(1);
  Recovered();
  ReportCurrent("unknown exception");
}

void ReportTerminate() {
  failing_tasks::reporting.fetch_add(1);
  ReportCurrent("terminate called without an active exception");
}

void Recovered() noexcept {
  try {
    throw;
  } catch (const PanicError&) {
    failing_tasks::unwinding.fetch_sub(1);
  } catch (...) {
  }
}


}  // namespace stamp::log
