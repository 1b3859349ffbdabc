#include "log/poller.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <unordered_map>

#include "log/base/mutex.h"
#include "log/base/thread_annotations.h"

namespace stamp::log {

namespace {

struct Poller {
  // Constant after creation.
  int epfd = -1;

  // May be taken while a stream's write lock is held (log/file.cc); never held while one is taken.
  Mutex mu;
  // Signalled after each round of collected events.
  CondVar cv;

  bool polling STAMP_GUARDED_BY(mu) = false;  // a thread is in epoll_wait
  uint64_t next_id STAMP_GUARDED_BY(mu) = 1;
  // Events carry an id rather than a pointer: an event collected just before PollClose then finds
  // nothing instead of a freed PollDesc.
  std::unordered_map<uint64_t, PollDesc*> descs STAMP_GUARDED_BY(mu);
};

}  // namespace

struct PollDesc {
  // Constant after PollOpen.
  Poller* poller = nullptr;
  int fd = -1;
  uint64_t id = 0;  // what the kernel hands back with each event; never reused

  uint64_t seq STAMP_GUARDED_BY(poller->mu) = 0;  // the writability events seen
};

namespace {

constinit Mutex g_create_mu;
constinit Poller* g_poller STAMP_GUARDED_BY(g_create_mu) = nullptr;  // never freed once made

// The poller, made on first use. A failure to make it is returned and tried again next time.
Error GetPoller(Poller** out) {
  MutexLock lock(&g_create_mu);
  if (g_poller == nullptr) {
    int fd = epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) return ErrnoError(errno);
    // Keep clear of the standard descriptors: one of them may be closed now and a stream over it
    // must not end up writing into the poller.
    if (fd <= 2) {
      int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
      int saved = errno;
      close(fd);
      if (moved < 0) return ErrnoError(saved);
      fd = moved;
    }
    g_poller = new Poller;
    g_poller->epfd = fd;
  }
  *out = g_poller;
  return Error();
}

// Hands the events that one epoll_wait returned to their registrations and wakes the waiters.
void Deliver(Poller* p, const epoll_event* events, int n) STAMP_EXCLUDES(p->mu) {
  MutexLock lock(&p->mu);
  p->polling = false;
  for (int i = 0; i < n; ++i) {
    auto it = p->descs.find(events[i].data.u64);
    if (it == p->descs.end()) continue;
    PollDesc* d = it->second;
    // A registration found in this poller's set is this poller's: its lock is the one held.
    d->poller->mu.AssertHeld();
    ++d->seq;
  }
  p->cv.SignalAll();
}

}  // namespace

Error PollOpen(int fd, PollDesc** pd) {
  *pd = nullptr;
  Poller* p = nullptr;
  if (Error err = GetPoller(&p)) return err;
  MutexLock lock(&p->mu);
  auto* d = new PollDesc;
  d->poller = p;
  d->fd = fd;
  d->id = p->next_id++;
  epoll_event ev{};
  ev.events = EPOLLOUT | EPOLLET;
  ev.data.u64 = d->id;
  if (epoll_ctl(p->epfd, EPOLL_CTL_ADD, fd, &ev) != 0) {
    int saved = errno;
    delete d;
    return ErrnoError(saved);
  }
  p->descs.emplace(d->id, d);
  *pd = d;
  return Error();
}

void PollClose(PollDesc* pd) {
  Poller* p = pd->poller;
  {
    MutexLock lock(&p->mu);
    p->descs.erase(pd->id);
    // Fails only when the descriptor is already closed, which removed it from the set anyway.
    (void)epoll_ctl(p->epfd, EPOLL_CTL_DEL, pd->fd, nullptr);
  }
  delete pd;
}

uint64_t PollSeq(PollDesc* pd) {
  MutexLock lock(&pd->poller->mu);
  return pd->seq;
}

Error PollWaitWrite(PollDesc* pd, uint64_t seen) {
  // Reached through pd throughout: the analysis then knows which lock guards pd->seq.
  for (;;) {
    {
      MutexLock lock(&pd->poller->mu);
      while (pd->seq == seen && pd->poller->polling) pd->poller->cv.Wait(&pd->poller->mu);
      if (pd->seq != seen) return Error();
      // Nobody is collecting events: this thread does, for everyone. The lock is not held in
      // epoll_wait, so that the others can register, read their counts and wait meanwhile.
      pd->poller->polling = true;
    }
    std::array<epoll_event, 16> events;
    const int n = epoll_wait(pd->poller->epfd, events.data(), static_cast<int>(events.size()), -1);
    const int saved = errno;
    Deliver(pd->poller, events.data(), n);
    if (n < 0 && saved != EINTR) return ErrnoError(saved);
  }
}

}  // namespace stamp::log
