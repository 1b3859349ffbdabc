// How a stamp executable starts and ends.
//
// Each executable names its start-up actions in one explicit list. RunProcess sets up the
// broken-pipe signal, runs the actions in order on the main thread, runs the entry, and ends the
// process with exit_group(0) once the entry returns, without running static destructors and
// without waiting for other threads. An unrecovered failure in an action or in the entry ends the
// process with status 2.
#ifndef STAMP_MAIN_START_H_
#define STAMP_MAIN_START_H_

#include <span>

namespace stamp {

using StartupAction = void (*)();

[[noreturn]] void RunProcess(std::span<const StartupAction> actions, void (*entry)());

}  // namespace stamp

#endif  // STAMP_MAIN_START_H_
