// The process's handling of the broken-pipe signal (SIGPIPE).
//
// SetUpBrokenPipeSignal is the first entry of every executable's start-up list, so it runs before
// any component's start-up action: it records the action the process inherited for SIGPIPE, marks
// the signal as handled by the process itself and installs its own handler. While the mark is set,
// a write into a pipe without a reader fails with EPIPE instead of ending the process.
// BrokenPipeExit, used by the standard streams when a write to descriptor 1 or 2 fails with EPIPE,
// ends the process by SIGPIPE whatever was inherited.
#ifndef STAMP_LOG_SIGPIPE_H_
#define STAMP_LOG_SIGPIPE_H_

namespace stamp::log {

// Calls after the first do nothing.
void SetUpBrokenPipeSignal();

// Does not return: the process ends by SIGPIPE (status 2 if it somehow survives).
[[noreturn]] void BrokenPipeExit();

}  // namespace stamp::log

#endif  // STAMP_LOG_SIGPIPE_H_
