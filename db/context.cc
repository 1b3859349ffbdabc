#include "db/context.h"

#include <algorithm>

#include "log/no_destructor.h"

namespace stamp::db {

void DoneSignal::Wait() const {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return IsClosed(); });
}

uint64_t DoneSignal::AddWatcher(std::function<void()> fn) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (IsClosed()) return 0;
  uint64_t id = next_id_++;
  watchers_.emplace_back(id, std::move(fn));
  return id;
}

void DoneSignal::RemoveWatcher(uint64_t id) const {
  if (id == 0) return;
  std::lock_guard<std::mutex> lock(mu_);
  auto it = std::find_if(watchers_.begin(), watchers_.end(),
                         [id](const auto& w) { return w.first == id; });
  if (it != watchers_.end()) watchers_.erase(it);
}

void DoneSignal::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (IsClosed()) return;
  closed_.store(true, std::memory_order_release);
  cv_.notify_all();
  // Run under mu_ so that a watcher's owner, once RemoveWatcher has returned, may free what the
  // watcher touches.
  std::vector<std::pair<uint64_t, std::function<void()>>> watchers;
  watchers.swap(watchers_);
  for (auto& w : watchers) w.second();
}

namespace {

class backgroundCtx final : public Context {
 public:
  std::optional<std::chrono::system_clock::time_point> Deadline() const override {
    return std::nullopt;
  }
  const DoneSignal* Done() const override { return nullptr; }
  Error Err() const override { return Error(); }
  const void* Value(const void*) const override { return nullptr; }
};

class cancelCtx final : public Context {
 public:
  explicit cancelCtx(std::shared_ptr<Context> parent) : parent_(std::move(parent)) {}

  ~cancelCtx() override {
    uint64_t watch;
    {
      std::lock_guard<std::mutex> lock(mu_);
      watch = parent_watch_;
    }
    // Also waits for the watcher if the parent is running it right now, so that it never sees a
    // freed context.
    if (watch != 0) parent_->Done()->RemoveWatcher(watch);
  }

  std::optional<std::chrono::system_clock::time_point> Deadline() const override {
    return parent_->Deadline();
  }

  const DoneSignal* Done() const override {
    std::lock_guard<std::mutex> lock(mu_);
    if (done_ == nullptr) done_ = std::make_unique<DoneSignal>(/*closed=*/!err_.ok());
    return done_.get();
  }

  Error Err() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return err_;
  }

  const void* Value(const void* key) const override { return parent_->Value(key); }

  // Links the context to its parent, so that the parent's cancellation cancels it too.
  void Attach() {
    const DoneSignal* parent_done = parent_->Done();
    if (parent_done == nullptr) return;  // The parent is never cancelled.
    uint64_t id = parent_done->AddWatcher([this] { Cancel(parent_->Err(), /*by_parent=*/true); });
    if (id == 0) {
      Cancel(parent_->Err(), /*by_parent=*/true);
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (err_.ok()) parent_watch_ = id;
  }

  // by_parent: called from the parent's watcher, which must not touch the parent's watchers.
  void Cancel(Error err, bool by_parent) {
    DoneSignal* done;
    uint64_t watch;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!err_.ok()) return;
      err_ = std::move(err);
      done = done_.get();
      watch = std::exchange(parent_watch_, 0);
    }
    // The signal closes outside mu_: its watchers may ask this context for Err.
    if (done != nullptr) done->Close();
    if (!by_parent && watch != 0) parent_->Done()->RemoveWatcher(watch);
  }

 private:
  const std::shared_ptr<Context> parent_;
  mutable std::mutex mu_;
  mutable std::unique_ptr<DoneSignal> done_;  // Guarded by mu_; made on the first Done().
  Error err_;                                 // Guarded by mu_.
  uint64_t parent_watch_ = 0;                 // Guarded by mu_; 0 when not linked.
};

}  // namespace

const Error& Canceled() {
  static const log::NoDestructor<Error> err(NewFixedError("context canceled"));
  return *err;
}

const std::shared_ptr<Context>& Background() {
  static const log::NoDestructor<std::shared_ptr<Context>> ctx(std::make_shared<backgroundCtx>());
  return *ctx;
}

std::shared_ptr<Context> WithCancel(std::shared_ptr<Context> parent, CancelFunc* cancel) {
  auto ctx = std::make_shared<cancelCtx>(std::move(parent));
  ctx->Attach();
  // The cancel operation keeps the context alive, so it may be called after the caller has let
  // go of the context.
  *cancel = [ctx] { ctx->Cancel(Canceled(), /*by_parent=*/false); };
  return ctx;
}

}  // namespace stamp::db
