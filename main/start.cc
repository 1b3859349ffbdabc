/*
 * Starts a process: broken-pipe handling and a terminate reporter, then the start-up actions as
 * one task, then the entry.
 */
#include "main/start.h"

#include <exception>

#include "log/panic.h"
#include "log/sigpipe.h"

namespace stamp {

void RunProcess(std::span<const StartupAction> actions, void (*entry)()) {
  log::SetUpBrokenPipeSignal();
  std::set_terminate(log::internal::ReportTerminate);
  log::RunTask([&] {
    for (StartupAction action : actions) action();
  });
  log::RunTask(entry);
  log::ExitAfterEntry();
}

}  // namespace stamp
