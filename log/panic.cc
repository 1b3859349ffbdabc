#include "log/panic.h"

#include <execinfo.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <exception>
#include <string_view>

#include "log/exit.h"

namespace stamp::log {
namespace {

// Tasks between Panic and their top-level guard (running their releases).
std::atomic<int> g_unwinding{0};
// Tasks writing a failure report; each ends the process when done.
std::atomic<int> g_reporting{0};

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

void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// REQUIRES: the caller has counted itself in g_reporting.
[[noreturn]] void Report(std::string_view message, const PanicError* panic) {
  std::string line = "panic: ";
  line.append(message);
  line.append("\n\n");
  WriteAll(2, line);
  if (panic != nullptr) {
    WriteAll(2, "trace of the failing task:\n");
    panic->WriteTrace(2);
  }
  Exit(2);
}

}  // namespace

void Panic(std::string message) {
  g_unwinding.fetch_add(1);
  throw PanicError(std::move(message));
}

namespace internal {

void ReportUncaught() noexcept {
  std::exception_ptr current = std::current_exception();
  try {
    std::rethrow_exception(current);
  } catch (const PanicError& p) {
    // The releases have run; this task now reports instead of unwinding.
    g_reporting.fetch_add(1);
    g_unwinding.fetch_sub(1);
    Report(p.message(), &p);
  } catch (const std::exception& e) {
    g_reporting.fetch_add(1);
    Report(e.what(), nullptr);
  } catch (...) {
    g_reporting.fetch_add(1);
    Report("unknown exception", nullptr);
  }
}

void Recovered() noexcept {
  try {
    throw;
  } catch (const PanicError&) {
    g_unwinding.fetch_sub(1);
  } catch (...) {
  }
}

}  // namespace internal

int UnwindingTasksForTesting() { return g_unwinding.load(); }

void ExitAfterEntry() {
  for (int i = 0; i < 1000 && g_unwinding.load() > 0; ++i) sched_yield();
  if (g_reporting.load() > 0) {
    for (;;) pause();
  }
  Exit(0);
}

}  // namespace stamp::log
