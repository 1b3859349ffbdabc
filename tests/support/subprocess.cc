/*
 * Runs a child for a test: the child's standard descriptors are prepared in the parent before the
 * fork, and the child only moves them into 0, 1 and 2. The child then sets SIGPIPE, the
 * address-space limit and the directory, and runs a body that execs or ends with _exit, so it
 * never returns here. The parent waits for it, then reads the captured memory files from offset 0.
 * The Stdio object's owned descriptors are closed by its destructor in the parent after capture.
 */
#include "tests/support/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace stamp::test {
namespace {

// The test's side of the child's standard descriptors, made before the fork so that the child
// only has to put them in place.
class Stdio {
 public:
  // A failed memfd_create or open leaves -1 in src_, which makes PutInPlace fail and the child end
  // with 126.
  explicit Stdio(const Launch& l) : wanted_{l.in, l.out, l.err} {
    for (int target = 0; target < 3; ++target) {
      switch (wanted_[target]) {
        case kCapture:
          owned_[target] = memfd_create(target == 1 ? "stdout" : "stderr", MFD_CLOEXEC);
          src_[target] = owned_[target];
          break;
        case kDevNull:
          owned_[target] = open("/dev/null", O_RDONLY | O_CLOEXEC);
          src_[target] = owned_[target];
          break;
        default:
          src_[target] = wanted_[target];
      }
    }
  }
  ~Stdio() {
    for (int fd : owned_) {
      if (fd >= 0) close(fd);
    }
  }
  Stdio(const Stdio&) = delete;
  Stdio& operator=(const Stdio&) = delete;

  // In the child: async-signal-safe. False when a descriptor could not be put in place.
  bool PutInPlace() const {
    for (int target = 0; target < 3; ++target) {
      if (wanted_[target] == kInherit) continue;
      if (wanted_[target] == kClosed) {
        close(target);
      } else if (src_[target] < 0 || dup2(src_[target], target) < 0) {
        return false;
      }
    }
    return true;
  }

  // What the child wrote to target, when it was captured.
  std::string Captured(int target) const {
    // pread from offset 0 ignores how far the child's writes moved the shared file offset.
    return wanted_[target] == kCapture && owned_[target] >= 0 ? ReadFromStart(owned_[target]) : "";
  }

 private:
  int wanted_[3];
  int src_[3] = {-1, -1, -1};
  int owned_[3] = {-1, -1, -1};
};

// In the child: async-signal-safe.
void SetSigpipe(Sigpipe sigpipe) {
  struct sigaction sa = {};
  // kBlocked keeps SIG_DFL and only masks the signal.
  sa.sa_handler =
      sigpipe == Sigpipe::kIgnored || sigpipe == Sigpipe::kIgnoredAndBlocked ? SIG_IGN : SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  const bool block = sigpipe == Sigpipe::kBlocked || sigpipe == Sigpipe::kIgnoredAndBlocked;
  // Unblocking in the other cases keeps a mask inherited from the test from leaking into the
  // child.
  pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &pipe_only, nullptr);
}

// Pointers into words, ended by a null pointer, for execve.
std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> p;
  // One extra slot for the terminating null; the pointers stay valid only while words is
  // unchanged.
  p.reserve(words.size() + 1);
  for (std::string& w : words) p.push_back(w.data());
  p.push_back(nullptr);
  return p;
}

void Wait(pid_t pid, std::chrono::milliseconds timeout, Outcome* o) {
  // Zero or negative: one blocking wait, retried when interrupted.
  if (timeout.count() <= 0) {
    while (waitpid(pid, &o->status, 0) < 0 && errno == EINTR) {
    }
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const pid_t r = waitpid(pid, &o->status, WNOHANG);
    // Any other waitpid error returns with o->status as it was.
    if (r == pid || (r < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() > deadline) {
      o->timed_out = true;
      // The blocking waitpid after SIGKILL reaps the child so no zombie is left.
      kill(pid, SIGKILL);
      waitpid(pid, &o->status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Forks; the child sets itself up and calls body, which does not return.
template <typename Body>
Outcome Fork(const Launch& l, Body body) {
  Outcome o;
  const Stdio stdio(l);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!stdio.PutInPlace()) _exit(126);
    SetSigpipe(l.sigpipe);
    if (l.address_space != 0) {
      const struct rlimit limit = {l.address_space, l.address_space};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    if (!l.cwd.empty() && chdir(l.cwd.c_str()) != 0) _exit(126);
    body();
  }
  // When fork fails there is nothing to wait for, so status stays -1.
  if (pid > 0) Wait(pid, l.timeout, &o);
  o.out = stdio.Captured(1);
  o.err = stdio.Captured(2);
  return o;
}

}  // namespace

Outcome Run(const Launch& l) {
  // Copies give Pointers writable strings, and building both arrays before the fork keeps the
  // child from allocating.
  std::vector<std::string> argv_words = l.argv;
  std::vector<std::string> env_words = l.env.value_or(std::vector<std::string>());
  const std::vector<char*> argv = Pointers(argv_words);
  const std::vector<char*> envp = Pointers(env_words);
  char* const* const env = l.env ? envp.data() : environ;
  return Fork(l, [&] {
    // An empty argv skips execve and ends with 127.
    if (argv[0] != nullptr) execve(argv[0], argv.data(), env);
    _exit(127);
  });
}

Outcome Run(const Launch& l, void (*fn)()) {
  return Fork(l, [fn] {
    fn();
    _exit(0);
  });
}

std::string ReadFromStart(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  // Stops at end of file or on a read error, returning what was read so far.
  while ((n = pread(fd, buf, sizeof buf, static_cast<off_t>(s.size()))) > 0) {
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

}  // namespace stamp::test
