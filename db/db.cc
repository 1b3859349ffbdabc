#include "db/db.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "db/errors.h"
#include "log/base/panic.h"
#include "log/base/process.h"

namespace stamp::db {

// A pending request: a queue of capacity 1 that receives one connRequest, or is closed when the
// handle closes. Its sender (with DB::mu held) never waits.
class connRequestQueue {
 public:
  enum class Outcome { kResult, kClosed, kDone };

  // REQUIRES: nothing was sent before.
  void Send(connRequest r) {
    std::lock_guard<std::mutex> lock(mu_);
    result_ = std::move(r);
    cv_.notify_one();
  }

  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    cv_.notify_one();
  }

  // Waits for the result, the close or the closing of done (null: never). A result sent before
  // the close is still received; the closing of done wins over both.
  Outcome Receive(const DoneSignal* done, connRequest* out) {
    uint64_t watch = 0;
    if (done != nullptr) {
      watch = done->AddWatcher([this] {
        std::lock_guard<std::mutex> lock(mu_);
        cv_.notify_one();
      });
    }
    Outcome outcome;
    {
      std::unique_lock<std::mutex> lock(mu_);
      auto done_closed = [done] { return done != nullptr && done->IsClosed(); };
      cv_.wait(lock, [&] { return result_.has_value() || closed_ || done_closed(); });
      if (done_closed()) {
        outcome = Outcome::kDone;
      } else if (result_.has_value()) {
        *out = std::move(*result_);
        result_.reset();
        outcome = Outcome::kResult;
      } else {
        outcome = Outcome::kClosed;
      }
    }
    if (done != nullptr) done->RemoveWatcher(watch);
    return outcome;
  }

  // Takes a result that has arrived, without waiting.
  bool TryTake(connRequest* out) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!result_.has_value()) return false;
    *out = std::move(*result_);
    result_.reset();
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<connRequest> result_;  // Guarded by mu_.
  bool closed_ = false;                // Guarded by mu_.
};

namespace {

// The opener queue's capacity: above the number of signals that can ever be outstanding (one per
// pending request, and fewer requests than this can wait), so a send under mu never waits.
constexpr int64_t connectionRequestQueueSize = 1000000;
constexpr int64_t defaultMaxIdleConns = 2;

std::chrono::steady_clock::time_point nowFunc() { return std::chrono::steady_clock::now(); }

}  // namespace

// driverConn

bool driverConn::expired(std::chrono::nanoseconds lifetime) const {
  if (lifetime <= std::chrono::nanoseconds::zero()) return false;
  return createdAt + lifetime < nowFunc();
}

Error driverConn::resetSession(Context& ctx) {
  log::MutexLock lock(&mu);
  if (!needReset) return Error();
  needReset = false;
  if (auto* r = dynamic_cast<SessionResetter*>(ci.get())) return r->ResetSession(ctx);
  return Error();
}

bool driverConn::validateConnection(bool needsReset) {
  log::MutexLock lock(&mu);
  if (ci == nullptr) return false;
  if (needsReset) needReset = true;
  if (auto* v = dynamic_cast<Validator*>(ci.get())) return v->IsValid();
  return true;
}

std::function<Error()> driverConn::closeDBLocked() {
  {
    log::MutexLock lock(&mu);
    if (closed) return [] { return NewError("sql: duplicate driverConn close"); };
    closed = true;
  }
  return db->removeDepLocked(this, this);  // The caller holds db->mu.
}

Error driverConn::Close() {
  std::function<Error()> fn;
  {
    log::MutexLock lock(&db->mu);
    fn = closeDBLocked();
  }
  return fn();
}

Error driverConn::finalClose() {
  Error err;
  {
    log::MutexLock lock(&mu);
    err = ci->Close();
    ci.reset();
  }
  {
    log::MutexLock lock(&db->mu);
    db->numOpen--;
    db->maybeOpenNewConnections();
  }
  db->numClosed.fetch_add(1);
  return err;
}

// DB

DB::DB(PrivateTag, std::shared_ptr<Connector> connector,
       std::unordered_map<driverConn*, std::string> lastPut,
       std::map<uint64_t, std::shared_ptr<connRequestQueue>> connRequests, CancelFunc stop)
    : connector(std::move(connector)),
      connRequests(std::move(connRequests)),
      openerCh(connectionRequestQueueSize),
      lastPut(std::move(lastPut)),
      stop(std::move(stop)) {}

DB::~DB() = default;

std::shared_ptr<DB> OpenDB(std::shared_ptr<Connector> connector) {
  CancelFunc cancel;
  std::shared_ptr<Context> ctx = WithCancel(Background(), &cancel);
  // The signal queue is made with the handle, which holds it.
  std::unordered_map<driverConn*, std::string> lastPut;
  std::map<uint64_t, std::shared_ptr<connRequestQueue>> connRequests;
  auto db = std::make_shared<DB>(DB::PrivateTag(), std::move(connector), std::move(lastPut),
                                 std::move(connRequests), std::move(cancel));
  // The task shares the handle and the context, so it may outlive Close and the caller's
  // reference; nothing waits for it, and the process may end while it waits. It lets go of both
  // before it reports its end, so that a test that waited for the end sees the handle freed once
  // its own reference goes.
  std::thread([db, ctx, exited = db->openerExited]() mutable {
    log::RunTask([&] { DB::connectionOpener(db, ctx); });
    db.reset();
    ctx.reset();
    exited->Close();
  }).detach();
  return db;
}

void DB::connectionOpener(const std::shared_ptr<DB>& db, const std::shared_ptr<Context>& ctx) {
  const DoneSignal* done = ctx->Done();
  while (db->openerCh.Receive(done)) db->openNewConnection(*ctx);
}

void DB::openNewConnection(Context& ctx) {
  std::unique_ptr<Conn> ci;
  Error err = connector->Connect(ctx, &ci);
  log::MutexLock lock(&mu);
  if (closed) {
    if (err.ok()) (void)ci->Close();
    numOpen--;
    return;
  }
  if (!err.ok()) {
    numOpen--;
    putConnDBLocked(nullptr, err);
    maybeOpenNewConnections();
    return;
  }
  std::shared_ptr<driverConn> dc(new driverConn(this, std::move(ci), nowFunc()));
  if (putConnDBLocked(dc, Error())) {
    addDepLocked(dc.get(), dc.get());
  } else {
    numOpen--;
    log::MutexLock dc_lock(&dc->mu);
    (void)dc->ci->Close();
  }
}

void DB::maybeOpenNewConnections() {
  auto n = static_cast<int64_t>(connRequests.size());
  if (maxOpen > 0) n = std::min(n, maxOpen - numOpen);
  while (n > 0) {
    numOpen++;
    if (closed) return;
    if (!openerCh.TrySend()) {  // Cannot happen: requests stay far below the capacity.
      numOpen--;
      return;
    }
    n--;
  }
}

bool DB::putConnDBLocked(const std::shared_ptr<driverConn>& dc, Error err) {
  if (closed) return false;
  if (maxOpen > 0 && numOpen > maxOpen) return false;
  if (!connRequests.empty()) {
    auto it = connRequests.begin();
    std::shared_ptr<connRequestQueue> req = std::move(it->second);
    connRequests.erase(it);
    if (err.ok()) dc->inUse = true;
    req->Send(connRequest{dc, std::move(err)});
    return true;
  }
  if (err.ok()) {
    if (maxIdleConnsLocked() > static_cast<int64_t>(freeConn.size())) {
      freeConn.push_back(dc);
      return true;
    }
    maxIdleClosed++;
  }
  return false;
}

int64_t DB::maxIdleConnsLocked() const {
  if (maxIdleCount == 0) return defaultMaxIdleConns;
  if (maxIdleCount < 0) return 0;
  return maxIdleCount;
}

void DB::addDepLocked(driverConn* x, const void* dep_on) {
  if (dep == nullptr) dep = std::make_unique<decltype(dep)::element_type>();
  (*dep)[x].insert(dep_on);
}

std::function<Error()> DB::removeDepLocked(driverConn* x, const void* dep_on) {
  if (dep != nullptr) {
    auto it = dep->find(x);
    if (it != dep->end()) {
      it->second.erase(dep_on);
      if (!it->second.empty()) return [] { return Error(); };
      dep->erase(it);
    }
  }
  return [dc = x->shared_from_this()] { return dc->finalClose(); };
}

Error DB::Close() {
  std::vector<std::function<Error()>> fns;
  {
    log::MutexLock lock(&mu);
    if (closed) return Error();
    if (cleanerCh != nullptr) cleanerCh->Close();
    fns.reserve(freeConn.size());
    for (const auto& dc : freeConn) fns.push_back(dc->closeDBLocked());
    std::vector<std::shared_ptr<driverConn>>().swap(freeConn);
    closed = true;
    for (const auto& [key, req] : connRequests) req->Close();
  }
  Error err;
  for (const auto& fn : fns) {
    if (Error e = fn(); !e.ok()) err = std::move(e);
  }
  stop();
  if (auto* c = dynamic_cast<Closer*>(connector.get())) {
    if (Error e = c->Close(); !e.ok()) err = std::move(e);
  }
  return err;
}

Error DB::conn(Context& ctx, connReuseStrategy strategy, std::shared_ptr<driverConn>* out) {
  out->reset();
  const DoneSignal* done = ctx.Done();
  mu.Lock();
  if (closed) {
    mu.Unlock();
    return errDBClosed();
  }
  if (done != nullptr && done->IsClosed()) {
    mu.Unlock();
    return ctx.Err();
  }
  std::chrono::nanoseconds lifetime = maxLifetime;

  // The most recently returned idle connection first.
  if (strategy == connReuseStrategy::cachedOrNewConn && !freeConn.empty()) {
    std::shared_ptr<driverConn> dc = std::move(freeConn.back());
    freeConn.pop_back();
    dc->inUse = true;
    if (dc->expired(lifetime)) {
      maxLifetimeClosed++;
      mu.Unlock();
      (void)dc->Close();
      return ErrBadConn();
    }
    mu.Unlock();
    if (Error err = dc->resetSession(ctx); Is(err, ErrBadConn())) {
      (void)dc->Close();
      return err;
    }
    *out = std::move(dc);
    return Error();
  }

  if (maxOpen > 0 && numOpen >= maxOpen) {
    auto req = std::make_shared<connRequestQueue>();
    uint64_t key = nextRequest++;
    connRequests.emplace(key, req);
    waitCount++;
    mu.Unlock();

    auto wait_start = nowFunc();
    connRequest ret;
    connRequestQueue::Outcome outcome = req->Receive(done, &ret);
    waitDuration.fetch_add(
        std::chrono::duration_cast<std::chrono::nanoseconds>(nowFunc() - wait_start).count());
    switch (outcome) {
      case connRequestQueue::Outcome::kDone: {
        {
          log::MutexLock lock(&mu);
          connRequests.erase(key);
        }
        // Withdrawn: nothing can arrive now, but a connection may have arrived meanwhile.
        connRequest late;
        if (req->TryTake(&late) && late.conn != nullptr) putConn(late.conn, late.err, false);
        return ctx.Err();
      }
      case connRequestQueue::Outcome::kClosed:
        return errDBClosed();
      case connRequestQueue::Outcome::kResult:
        break;
    }
    if (ret.conn == nullptr) return ret.err;
    if (Error err = ret.conn->resetSession(ctx); Is(err, ErrBadConn())) {
      (void)ret.conn->Close();
      return err;
    }
    *out = std::move(ret.conn);
    return Error();
  }

  numOpen++;  // Counted before the open, so that concurrent callers respect the limit.
  mu.Unlock();
  std::unique_ptr<Conn> ci;
  if (Error err = connector->Connect(ctx, &ci); !err.ok()) {
    log::MutexLock lock(&mu);
    numOpen--;
    maybeOpenNewConnections();
    return err;
  }
  std::shared_ptr<driverConn> dc(new driverConn(this, std::move(ci), nowFunc()));
  {
    log::MutexLock lock(&mu);
    addDepLocked(dc.get(), dc.get());
    dc->inUse = true;
  }
  *out = std::move(dc);
  return Error();
}

void DB::putConn(const std::shared_ptr<driverConn>& dc, Error err, bool resetSession) {
  // Misuse first: a connection that is not out belongs to no caller here, and validating it would
  // call its driver and mark another caller's connection for reset.
  {
    log::MutexLock lock(&mu);
    if (!dc->inUse) log::Panic("sql: connection returned that was never out");
  }
  // The driver is asked without mu. The connection stays out meanwhile: only this caller holds it.
  if (!Is(err, ErrBadConn()) && !dc->validateConnection(resetSession)) err = ErrBadConn();
  bool close_it;
  {
    log::MutexLock lock(&mu);
    // Checked again: two misused returns of one connection may both have passed the first check.
    if (!dc->inUse) log::Panic("sql: connection returned that was never out");
    if (!Is(err, ErrBadConn()) && dc->expired(maxLifetime)) {
      maxLifetimeClosed++;
      err = ErrBadConn();
    }
    dc->inUse = false;
    dc->returnedAt = nowFunc();
    if (Is(err, ErrBadConn())) {
      maybeOpenNewConnections();
      close_it = true;
    } else {
      close_it = !putConnDBLocked(dc, Error());
    }
  }
  if (close_it) (void)dc->Close();
}

void DB::SetMaxOpenConnsForTesting(int64_t n) {
  log::MutexLock lock(&mu);
  maxOpen = n;
}

void DB::SetMaxIdleConnsForTesting(int64_t n) {
  log::MutexLock lock(&mu);
  maxIdleCount = n;
}

void DB::SetConnMaxLifetimeForTesting(std::chrono::nanoseconds d) {
  log::MutexLock lock(&mu);
  maxLifetime = d;
}

DB::Counts DB::CountsForTesting() {
  log::MutexLock lock(&mu);
  return Counts{numOpen,
                static_cast<int64_t>(freeConn.size()),
                static_cast<int64_t>(connRequests.size()),
                waitCount,
                maxIdleClosed,
                maxLifetimeClosed,
                numClosed.load()};
}

}  // namespace stamp::db
