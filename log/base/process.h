// How a stamp process starts and ends.
//
// Each executable names its start-up actions in one explicit list. RunProcess installs the
// terminate handler, runs the actions in order on the main thread, runs the entry, and ends the
// process once the entry returns (ExitAfterEntry), without running static destructors and without
// waiting for other threads. Each of these runs inside RunTask, the guard at the top of every task:
// an unrecovered failure (log/base/panic.h) that escapes an action or the entry is reported and
// ends the process with status 2.
#ifndef STAMP_LOG_BASE_PROCESS_H_
#define STAMP_LOG_BASE_PROCESS_H_

#include <span>

#include "log/base/panic.h"

namespace stamp::log {

using StartupAction = void (*)();

// REQUIRES: called once, from the process's main; the list starts with whatever must precede every
// component's start-up action (the broken-pipe handling of the standard streams).
[[noreturn]] void RunProcess(std::span<const StartupAction> actions, void (*entry)());

// Runs fn as the top of a task: an unrecovered failure that escapes it is reported and ends the
// process with status 2. Returns normally when fn does. An exception other than Panic's that
// reaches the top counts too, but is not counted as unwinding on its way there and its report
// has no trace.
template <class F>
void RunTask(F&& fn) noexcept {
  try {
    fn();
  } catch (...) {
    ReportUncaught();
  }
}

// How the process ends after the entry has returned: while another task is running its releases
// after a failure, yield (at most 1000 times); while one is writing a failure report, wait for it
// to end the process; otherwise exit_group(0).
[[noreturn]] void ExitAfterEntry();

// Ends the whole process at once with exit_group: every thread stops, nothing is flushed, no
// static destructor and no pending release runs. The parent sees the low 8 bits of status.
[[noreturn]] void Exit(int status);

}  // namespace stamp::log

#endif  // STAMP_LOG_BASE_PROCESS_H_
