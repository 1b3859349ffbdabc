/*
 * Ends the process; the loop keeps noreturn should exit_group ever return.
 */
#include "log/exit.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace stamp::log {

void Exit(int status) {
  for (;;) syscall(SYS_exit_group, status);
}

}  // namespace stamp::log
