// Unrecovered failures: misuse of an interface that nothing is meant to catch.
//
// Panic unwinds the calling task, so the releases it has pending (RAII guards, locks) run; the
// task's top-level guard, RunTask, then writes the failure report to descriptor 2 ("panic: ",
// the message, a newline, an empty line and a trace of the failing task as it stood when Panic
// was called) and ends the process with status 2. Any other exception that reaches a task's top
// counts as an unrecovered failure too. Safe to call from any thread.
//
// A release that may itself panic must not run in an ordinary destructor (C++ would call
// std::terminate): make it an explicit one-shot call, or a destructor declared noexcept(false)
// that stands aside while an exception unwinds (std::uncaught_exceptions).
#ifndef STAMP_LOG_PANIC_H_
#define STAMP_LOG_PANIC_H_

#include <string>

namespace stamp::log {

[[noreturn]] void Panic(std::string message);

// Runs fn as the top of a task: an unrecovered failure that escapes it is reported and ends the
// process with status 2. Returns normally when fn does. An exception other than Panic's that
// reaches the top counts too, but is not counted as unwinding on its way there and its report
// has no trace.
template <class F>
void RunTask(F&& fn) noexcept;

// How the process ends after the entry has returned: while another task is running its releases
// after a failure, yield (at most 1000 times); while one is writing a failure report, wait for it
// to end the process; otherwise exit_group(0).
[[noreturn]] void ExitAfterEntry();

// The number of tasks running their releases after an unrecovered failure, as the end of the
// process sees it.
int UnwindingTasksForTesting();

namespace internal {
void ReportUncaught() noexcept;  // Called from a catch block: reports the current exception.
// The process's terminate handler: a failure that meets a noexcept boundary (or a second one
// raised while the first unwinds) is reported like any unrecovered failure, status 2.
[[noreturn]] void ReportTerminate();
// Called from a catch block that handles the current exception and goes on: a failure caught
// there no longer counts as a task running its releases.
void Recovered() noexcept;
}  // namespace internal

template <class F>
void RunTask(F&& fn) noexcept {
  try {
    fn();
  } catch (...) {
    internal::ReportUncaught();
  }
}

}  // namespace stamp::log

#endif  // STAMP_LOG_PANIC_H_
