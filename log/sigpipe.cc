#include "log/sigpipe.h"

#include <sched.h>
#include <signal.h>

#include <atomic>
#include <cerrno>

#include "log/base/process.h"

namespace stamp::log {
namespace {

// The action the process inherited for SIGPIPE. Written once, before the handler is installed.
constinit struct sigaction g_inherited = {};
// Set while a SIGPIPE raised by a write should only make the write fail with EPIPE.
constinit std::atomic<bool> g_handled_by_us{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the mark is read in a signal handler");

void Yield3() {
  for (int i = 0; i < 3; ++i) sched_yield();
}

void RaiseOnThisThread() {
  // raise() sends the signal to the calling thread (tgkill).
  raise(SIGPIPE);
}

void SetDefaultAction() {
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGPIPE, &dfl, nullptr);
}

void PassOn(int sig, siginfo_t* info, void* context) {
  if (g_handled_by_us.load(std::memory_order_relaxed)) return;
  // Hand the signal to what the process inherited. SIG_DFL and SIG_IGN share the storage of a
  // handler, so they are told apart before SA_SIGINFO is looked at.
  if (g_inherited.sa_handler == SIG_IGN) return;
  if (g_inherited.sa_handler == SIG_DFL) {
    SetDefaultAction();
    // Blocked while this handler runs; delivered, and fatal, as soon as it returns.
    RaiseOnThisThread();
    return;
  }
  if (g_inherited.sa_flags & SA_SIGINFO) {
    g_inherited.sa_sigaction(sig, info, context);
  } else {
    g_inherited.sa_handler(sig);
  }
}

void OnBrokenPipe(int sig, siginfo_t* info, void* context) {
  // The signal arrives in the middle of a write whose caller is about to read errno.
  const int saved = errno;
  PassOn(sig, info, context);
  errno = saved;
}

}  // namespace

void SetUpBrokenPipeSignal() {
  // A second call would record our own handler as the inherited action.
  static constinit std::atomic<bool> done{false};
  if (done.exchange(true)) return;
  sigaction(SIGPIPE, nullptr, &g_inherited);
  g_handled_by_us.store(true);
  struct sigaction ours = {};
  ours.sa_sigaction = OnBrokenPipe;
  ours.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  sigemptyset(&ours.sa_mask);
  sigaction(SIGPIPE, &ours, nullptr);
}

void BrokenPipeExit() {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);
  g_handled_by_us.store(false);

  // Default ends the process here; ignore lets it go on.
  RaiseOnThisThread();
  Yield3();

  // The inherited action did not end the process: make sure SIGPIPE does.
  SetDefaultAction();
  RaiseOnThisThread();
  Yield3();
  Exit(2);
}

}  // namespace stamp::log
