// Runs a child process for a test and collects how it ended and what it wrote.
//
// Run forks; the child puts the chosen descriptors at 0, 1 and 2, sets SIGPIPE's disposition and
// its place in the signal mask, limits its address space when asked, changes directory, and then
// either executes argv[0] with argv and the environment or calls a function of the test. The parent
// waits for it, killing it once a timeout (when given) has passed, and returns its wait status with
// what it wrote to the standard descriptors that were captured in memory files. Not for use from
// more than one thread at once.
//
// REQUIRES: descriptors the test hands over are above 2, so that putting one in place never
// overwrites another.
#ifndef STAMP_TESTS_SUPPORT_SUBPROCESS_H_
#define STAMP_TESTS_SUPPORT_SUBPROCESS_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace stamp::test {

// Where a standard descriptor of the child comes from, besides a descriptor of the test (>= 0).
inline constexpr int kClosed = -1;   // left closed
inline constexpr int kCapture = -2;  // a memory file, read into Outcome::out or Outcome::err
inline constexpr int kDevNull = -3;  // /dev/null, opened for reading
inline constexpr int kInherit = -4;  // the test's own

// How the child starts with SIGPIPE: its disposition, and whether the signal mask blocks it.
enum class Sigpipe { kDefault, kIgnored, kBlocked, kIgnoredAndBlocked };

struct Launch {
  std::vector<std::string> argv{};  // argv[0] is the program's path
  std::optional<std::vector<std::string>>
      env{};          // NAME=value, the whole environment; none: the test's
  std::string cwd{};  // empty: the test's own
  int in = kDevNull;
  int out = kCapture;
  int err = kCapture;
  Sigpipe sigpipe = Sigpipe::kDefault;
  std::chrono::milliseconds timeout{0};  // zero: wait as long as the child runs
  uint64_t address_space = 0;  // bytes, the child's RLIMIT_AS (soft and hard); zero: the test's
};

struct Outcome {
  int status = -1;         // as waitpid reports it; -1 when the child could not be started
  bool timed_out = false;  // killed by SIGKILL once the timeout passed
  std::string out;         // what the child wrote to a captured standard output
  std::string err;         // the same for standard error
};

// Executes l.argv[0]. A child that cannot set itself up ends with status 126, one whose program
// cannot be executed with 127.
Outcome Run(const Launch& l);

// Calls fn in the child instead of executing a program (l.argv is not used). A child whose fn
// returns ends with status 0 and without running exit handlers.
// REQUIRES: the test has one thread, since the child runs more than async-signal-safe calls.
Outcome Run(const Launch& l, void (*fn)());

// All of fd's contents, from offset 0 whatever its file offset.
std::string ReadFromStart(int fd);

}  // namespace stamp::test

#endif  // STAMP_TESTS_SUPPORT_SUBPROCESS_H_
