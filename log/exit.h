// Ending the process.
#ifndef STAMP_LOG_EXIT_H_
#define STAMP_LOG_EXIT_H_

namespace stamp::log {

// Ends the whole process at once with exit_group: every thread stops, nothing is flushed, no
// static destructor and no pending release runs. The parent sees the low 8 bits of status.
[[noreturn]] void Exit(int status);

}  // namespace stamp::log

#endif  // STAMP_LOG_EXIT_H_
