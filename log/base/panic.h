// Unrecovered failures: misuse of an interface that nothing is meant to catch.
//
// Panic unwinds the calling task, so the releases it has pending (RAII guards, locks) run; the
// task's top-level guard, RunTask (log/base/process.h), then writes the failure report to
// descriptor 2 ("panic: ", the message, a newline, an empty line and a trace of the failing task as
// it stood when Panic was called) and ends the process with status 2. Any other exception that
// reaches a task's top counts as an unrecovered failure too. Safe to call from any thread.
//
// A release that may itself panic must not run in an ordinary destructor (C++ would call
// std::terminate): make it an explicit one-shot call, or a destructor declared noexcept(false)
// that stands aside while an exception unwinds (std::uncaught_exceptions).
#ifndef STAMP_LOG_BASE_PANIC_H_
#define STAMP_LOG_BASE_PANIC_H_

#include <atomic>
#include <string>

namespace stamp::log {

[[noreturn]] void Panic(std::string message);

// Called from a catch block at the top of a task (RunTask): reports the current exception as an
// unrecovered failure and ends the process with status 2.
[[noreturn]] void ReportUncaught() noexcept;

// The process's terminate handler: a failure that meets a noexcept boundary (or a second one
// raised while the first unwinds) is reported like any unrecovered failure, status 2.
[[noreturn]] void ReportTerminate();

// Called from a catch block that handles the current exception and goes on: a failure caught
// there no longer counts as a task running its releases.
void Recovered() noexcept;

// The tasks now running their releases after an unrecovered failure, and those writing a failure
// report (each of which ends the process when done), as the end of the process sees them. Written
// only by the functions above; in the header so that the end of every run reads them without a
// call.
namespace failing_tasks {
inline constinit std::atomic<int> unwinding{0};
inline constinit std::atomic<int> reporting{0};
}  // namespace failing_tasks

inline int UnwindingTasks() { return failing_tasks::unwinding.load(); }
inline int ReportingTasks() { return failing_tasks::reporting.load(); }

}  // namespace stamp::log

#endif  // STAMP_LOG_BASE_PANIC_H_
