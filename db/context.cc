#include "db/context.h"

#include <algorithm>

#include "log/base/no_destructor.h"

namespace stamp::db {

void DoneSignal::Wait() const {
  log::MutexLock lock(&mu_);
  while (!IsClosed()) cv_.Wait(&mu_);
}

uint64_t DoneSignal::AddWatcher(std::function<void()> fn) const {
  log::MutexLock lock(&mu_);
  if (IsClosed()) return 0;
  uint64_t id = next_id_++;
  if (first_.id == 0) {
    first_ = Watcher{id, std::move(fn)};
  } else {
    more_.push_back(Watcher{id, std::move(fn)});
  }
  return id;
}

void DoneSignal::RemoveWatcher(uint64_t id) const {
  if (id == 0) return;
  log::MutexLock lock(&mu_);
  if (first_.id == id) {
    first_ = Watcher();
    return;
  }
  auto it = std::find_if(more_.begin(), more_.end(), [id](const Watcher& w) { return w.id == id; });
  if (it != more_.end()) more_.erase(it);
}

void DoneSignal::Close() {
  log::MutexLock lock(&mu_);
  if (IsClosed()) return;
  closed_.store(true, std::memory_order_release);
  cv_.SignalAll();
  // Run under mu_ so that a watcher's owner, once RemoveWatcher has returned, may free what the
  // watcher touches.
  Watcher first = std::exchange(first_, Watcher());
  std::vector<Watcher> more;
  more.swap(more_);
  if (first.id != 0) first.fn();
  for (Watcher& w : more) w.fn();
}

namespace {

class BackgroundContext final : public Context {
 public:
  std::optional<std::chrono::system_clock::time_point> Deadline() const override {
    return std::nullopt;
  }
  const DoneSignal* Done() const override { return nullptr; }
  Error Err() const override { return Error(); }
  const void* Value(const void*) const override { return nullptr; }
};

}  // namespace

// Declared in the header, so that CancelFunc can hold one.
class CancelContext final : public Context {
 public:
  explicit CancelContext(std::shared_ptr<Context> parent) : parent_(std::move(parent)) {}

  ~CancelContext() override {
    uint64_t watch;
    {
      log::MutexLock lock(&mu_);
      watch = parent_watch_;
    }
    // Also waits for the watcher if the parent is running it right now, so that it never sees a
    // freed context.
    if (watch != 0) parent_->Done()->RemoveWatcher(watch);
  }

  std::optional<std::chrono::system_clock::time_point> Deadline() const override {
    return parent_->Deadline();
  }

  const DoneSignal* Done() const override { return &done_; }

  Error Err() const override STAMP_EXCLUDES(mu_) {
    log::MutexLock lock(&mu_);
    return err_;
  }

  const void* Value(const void* key) const override { return parent_->Value(key); }

  // Links the context to its parent, so that the parent's cancellation cancels it too.
  void Attach() STAMP_EXCLUDES(mu_) {
    const DoneSignal* parent_done = parent_->Done();
    if (parent_done == nullptr) return;  // The parent is never cancelled.
    uint64_t id = parent_done->AddWatcher([this] { Cancel(parent_->Err(), /*by_parent=*/true); });
    if (id == 0) {
      Cancel(parent_->Err(), /*by_parent=*/true);
      return;
    }
    // Kept even when the watcher has already run (or is running): the destructor's RemoveWatcher
    // then waits for it to finish.
    log::MutexLock lock(&mu_);
    parent_watch_ = id;
  }

  // by_parent: called from the parent's watcher, which must not touch the parent's watchers.
  void Cancel(Error err, bool by_parent) STAMP_EXCLUDES(mu_) {
    uint64_t watch = 0;
    {
      log::MutexLock lock(&mu_);
      if (!err_.ok()) return;
      err_ = std::move(err);
      // Cancelled by the parent, the link stays until the destructor, whose RemoveWatcher waits
      // for the parent's watcher, and so for this call, to finish before the context is freed.
      if (!by_parent) watch = std::exchange(parent_watch_, 0);
    }
    // The signal closes outside mu_: its watchers may ask this context for Err.
    done_.Close();
    if (watch != 0) parent_->Done()->RemoveWatcher(watch);
  }

 private:
  const std::shared_ptr<Context> parent_;
  // Made with the context, so that asking for it takes no lock and allocates nothing (the
  // connection-opener task asks on its own thread, which then needs no heap of its own). Closed by
  // the first cancellation.
  DoneSignal done_;
  mutable log::Mutex mu_;
  Error err_ STAMP_GUARDED_BY(mu_);
  // 0 when not linked, or unlinked by cancel.
  uint64_t parent_watch_ STAMP_GUARDED_BY(mu_) = 0;
};

const std::shared_ptr<Context>& Background() {
  // Never freed: the pointer owns nothing, so no allocation makes it and copies count no
  // references.
  static log::NoDestructor<BackgroundContext> ctx;
  static const log::NoDestructor<std::shared_ptr<Context>> ptr(std::shared_ptr<Context>(),
                                                               ctx.get());
  return *ptr;
}

std::shared_ptr<Context> WithCancel(std::shared_ptr<Context> parent, CancelFunc* cancel) {
  auto ctx = std::make_shared<CancelContext>(std::move(parent));
  ctx->Attach();
  *cancel = CancelFunc(ctx);
  return ctx;
}

void CancelFunc::operator()() const {
  if (ctx_ != nullptr) ctx_->Cancel(ContextCanceledError(), /*by_parent=*/false);
}

}  // namespace stamp::db
