#include "log/poller.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

namespace stamp::log {

namespace {
struct Poller;
}  // namespace

struct PollDesc {
  // Constant after PollOpen.
  Poller* poller = nullptr;
  int fd = -1;
  uint64_t id = 0;  // what the kernel hands back with each event; never reused
  // Guarded by Poller::mu.
  uint64_t seq = 0;
};

namespace {

struct Poller {
  // Constant after creation.
  int epfd = -1;

  std::mutex mu;
  std::condition_variable cv;  // signalled after each round of collected events
  // Guarded by mu.
  bool polling = false;  // a thread is in epoll_wait
  uint64_t next_id = 1;
  // Events carry an id rather than a pointer: an event collected just before PollClose then finds
  // nothing instead of a freed PollDesc.
  std::unordered_map<uint64_t, PollDesc*> descs;
};

constinit std::mutex g_create_mu;
constinit Poller* g_poller = nullptr;  // guarded by g_create_mu; never freed once made

// The poller, made on first use. A failure to make it is returned and tried again next time.
Error GetPoller(Poller** out) {
  std::lock_guard<std::mutex> lock(g_create_mu);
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

}  // namespace

Error PollOpen(int fd, PollDesc** pd) {
  *pd = nullptr;
  Poller* p = nullptr;
  if (Error err = GetPoller(&p)) return err;
  std::lock_guard<std::mutex> lock(p->mu);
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
    std::lock_guard<std::mutex> lock(p->mu);
    p->descs.erase(pd->id);
    // Fails only when the descriptor is already closed, which removed it from the set anyway.
    (void)epoll_ctl(p->epfd, EPOLL_CTL_DEL, pd->fd, nullptr);
  }
  delete pd;
}

uint64_t PollSeq(PollDesc* pd) {
  Poller* p = pd->poller;
  std::lock_guard<std::mutex> lock(p->mu);
  return pd->seq;
}

Error PollWaitWrite(PollDesc* pd, uint64_t seen) {
  Poller* p = pd->poller;
  std::unique_lock<std::mutex> lock(p->mu);
  while (pd->seq == seen) {
    if (p->polling) {
      p->cv.wait(lock);
      continue;
    }
    // Nobody is collecting events: this thread does, for everyone.
    p->polling = true;
    lock.unlock();
    std::array<epoll_event, 16> events;
    int n = epoll_wait(p->epfd, events.data(), static_cast<int>(events.size()), -1);
    int saved = errno;
    lock.lock();
    p->polling = false;
    for (int i = 0; i < n; ++i) {
      auto it = p->descs.find(events[i].data.u64);
      if (it != p->descs.end()) ++it->second->seq;
    }
    p->cv.notify_all();
    if (n < 0 && saved != EINTR) return ErrnoError(saved);
  }
  return Error();
}

}  // namespace stamp::log
