/*
 * Drives a process through its start-up actions and entry, each guarded by RunTask, then ends it.
 */
#include "log/base/process.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>

namespace stamp::log {

void RunProcess(std::span<const StartupAction> actions, void (*entry)()) {
  std::set_terminate(ReportTerminate);
  RunTask([&] {
    for (StartupAction action : actions) action();
  });
  RunTask(entry);
  ExitAfterEntry();
}

void ExitAfterEntry() {
  for (int i = 0; i < 1000 && UnwindingTasks() > 0; ++i) sched_yield();
  if (ReportingTasks() > 0) {
    // A reporting task ends the process itself with status 2; exiting 0 here would hide that
    // status.
    for (;;) pause();
  }
  Exit(0);
}

void Exit(int status) {
  for (;;) syscall(SYS_exit_group, status);
}

}  // namespace stamp::log
