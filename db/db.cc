#include "db/db.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

#include "db/errors.h"
#include "log/base/panic.h"
#include "log/base/process.h"

namespace stamp::db {

// A pending request: a queue of capacity 1 that receives one connRequest, or is closed when the
// handle closes. Its sender (with DB::mu held) never waits.
class ConnRequestQueue {
 public:
  enum class Outcome { kResult, kClosed, kDone };

  // REQUIRES: nothing was sent before.
  void Send(connRequest r) STAMP_EXCLUDES(mu_) {
    log::MutexLock lock(&mu_);
    result_ = std::move(r);
    cv_.Signal();
  }

  void Close() STAMP_EXCLUDES(mu_) {
    log::MutexLock lock(&mu_);
    closed_ = true;
    cv_.Signal();
  }

  // Waits for the result, the close or the closing of done (null: never). A result sent before
  // the close is still received; the closing of done wins over both.
  Outcome Receive(const DoneSignal* done, connRequest* out) STAMP_EXCLUDES(mu_) {
    DoneWaker waker(done, &mu_, &cv_);
    log::MutexLock lock(&mu_);
    while (!result_.has_value() && !closed_ && !waker.DoneClosed()) cv_.Wait(&mu_);
    if (waker.DoneClosed()) return Outcome::kDone;
    return TakeLocked(out) ? Outcome::kResult : Outcome::kClosed;
  }

  // Takes a result that has arrived, without waiting.
  bool TryTake(connRequest* out) STAMP_EXCLUDES(mu_) {
    log::MutexLock lock(&mu_);
    return TakeLocked(out);
  }

 private:
  bool TakeLocked(connRequest* out) STAMP_REQUIRES(mu_) {
    if (!result_.has_value()) return false;
    *out = std::move(*result_);
    result_.reset();
    return true;
  }

  log::Mutex mu_;
  log::CondVar cv_;  // Waits on mu_.
  std::optional<connRequest> result_ STAMP_GUARDED_BY(mu_);
  bool closed_ STAMP_GUARDED_BY(mu_) = false;
};

namespace {

// The opener queue's capacity: above the number of signals that can ever be outstanding (one per
// pending request, and fewer requests than this can wait), so a send under mu is never refused.
constexpr int64_t kOpenerQueueCapacity = 1000000;
constexpr int64_t kDefaultIdleLimit = 2;

std::chrono::steady_clock::time_point MonotonicNow() { return std::chrono::steady_clock::now(); }

}  // namespace

// driverConn

bool driverConn::Expired(std::chrono::nanoseconds lifetime) const {
  if (lifetime <= std::chrono::nanoseconds::zero()) return false;
  return created_at + lifetime < MonotonicNow();
}

Error driverConn::ResetSessionIfDue(Context& ctx) {
  log::MutexLock lock(&mu);
  if (!need_reset) return Error();
  need_reset = false;
  if (auto* r = dynamic_cast<SessionResetter*>(driver_conn.get())) return r->ResetSession(ctx);
  return Error();
}

bool driverConn::CheckUsable(bool needs_reset) {
  log::MutexLock lock(&mu);
  if (driver_conn == nullptr) return false;
  if (needs_reset) need_reset = true;
  if (auto* v = dynamic_cast<Validator*>(driver_conn.get())) return v->IsValid();
  return true;
}

std::function<Error()> driverConn::BeginCloseLocked(DB& handle) {
  {
    log::MutexLock lock(&mu);
    if (closed) return [] { return NewError("sql: pooled connection closed twice"); };
    closed = true;
  }
  return handle.DropDependencyLocked(this, this);
}

Error driverConn::Close() {
  std::function<Error()> fn;
  {
    log::MutexLock lock(&db->mu);
    fn = BeginCloseLocked(*db);
  }
  return fn();
}

Error driverConn::FinishClose() {
  Error err;
  {
    log::MutexLock lock(&mu);
    err = driver_conn->Close();
    driver_conn.reset();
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
       std::map<uint64_t, std::shared_ptr<ConnRequestQueue>> connRequests, CancelFunc stop)
    : connector(std::move(connector)),
      connRequests(std::move(connRequests)),
      openerCh(kOpenerQueueCapacity),
      lastPut(std::move(lastPut)),
      stop(std::move(stop)) {}

DB::~DB() = default;

std::shared_ptr<DB> OpenDB(std::shared_ptr<Connector> connector) {
  CancelFunc cancel;
  std::shared_ptr<Context> ctx = WithCancel(Background(), &cancel);
  // The signal queue is made with the handle, which holds it.
  std::unordered_map<driverConn*, std::string> lastPut;
  std::map<uint64_t, std::shared_ptr<ConnRequestQueue>> connRequests;
  auto db = std::make_shared<DB>(DB::PrivateTag(), std::move(connector), std::move(lastPut),
                                 std::move(connRequests), std::move(cancel));
  // The task shares the handle and the context, so it may outlive Close and the caller's
  // reference; nothing waits for it, and the process may end while it waits. It lets go of both
  // before it reports its end, so that a test that waited for the end sees the handle freed once
  // its own reference goes.
  std::thread([db, ctx, exited = db->opener_exited]() mutable {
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
  std::unique_ptr<Conn> driver_conn;
  Error err = connector->Connect(ctx, &driver_conn);
  log::MutexLock lock(&mu);
  if (closed) {
    if (err.ok()) (void)driver_conn->Close();
    numOpen--;
    return;
  }
  if (!err.ok()) {
    numOpen--;
    putConnDBLocked(nullptr, err);
    maybeOpenNewConnections();
    return;
  }
  std::shared_ptr<driverConn> dc(new driverConn(this, std::move(driver_conn), MonotonicNow()));
  if (putConnDBLocked(dc, Error())) {
    AddDependencyLocked(dc.get(), dc.get());
  } else {
    numOpen--;
    log::MutexLock dc_lock(&dc->mu);
    (void)dc->driver_conn->Close();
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
    std::shared_ptr<ConnRequestQueue> req = std::move(it->second);
    connRequests.erase(it);
    if (err.ok()) dc->MarkOut(*this);
    req->Send(connRequest{dc, std::move(err)});
    return true;
  }
  if (err.ok()) {
    if (IdleLimitLocked() > static_cast<int64_t>(freeConn.size())) {
      freeConn.push_back(dc);
      return true;
    }
    maxIdleClosed++;
  }
  return false;
}

int64_t DB::IdleLimitLocked() const {
  if (maxIdleCount == 0) return kDefaultIdleLimit;
  if (maxIdleCount < 0) return 0;
  return maxIdleCount;
}

void DB::AddDependencyLocked(driverConn* x, const void* dep_on) {
  if (dep == nullptr) dep = std::make_unique<decltype(dep)::element_type>();
  (*dep)[x].insert(dep_on);
}

std::function<Error()> DB::DropDependencyLocked(driverConn* x, const void* dep_on) {
  if (dep != nullptr) {
    auto it = dep->find(x);
    if (it != dep->end()) {
      it->second.erase(dep_on);
      if (!it->second.empty()) return [] { return Error(); };
      dep->erase(it);
    }
  }
  return [dc = x->shared_from_this()] { return dc->FinishClose(); };
}

Error DB::Close() {
  std::vector<std::function<Error()>> fns;
  {
    log::MutexLock lock(&mu);
    if (closed) return Error();
    if (cleanerCh != nullptr) cleanerCh->Close();
    fns.reserve(freeConn.size());
    for (const auto& dc : freeConn) fns.push_back(dc->BeginCloseLocked(*this));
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

Error DB::conn(Context& ctx, ConnPolicy policy, std::shared_ptr<driverConn>* out) {
  out->reset();
  const DoneSignal* done = ctx.Done();
  // Chosen under mu, done after it: the context, the connector and the driver are called without
  // the handle's lock.
  bool cancelled = false;
  std::shared_ptr<driverConn> idle;
  bool idle_expired = false;
  std::shared_ptr<ConnRequestQueue> req;
  uint64_t key = 0;
  {
    log::MutexLock lock(&mu);
    if (closed) return DatabaseClosedError();
    if (done != nullptr && done->IsClosed()) {
      cancelled = true;
    } else if (policy == ConnPolicy::kIdleFirst && !freeConn.empty()) {
      // The most recently returned idle connection first.
      idle = std::move(freeConn.back());
      freeConn.pop_back();
      idle->MarkOut(*this);
      if (idle->Expired(maxLifetime)) {
        maxLifetimeClosed++;
        idle_expired = true;
      }
    } else if (maxOpen > 0 && numOpen >= maxOpen) {
      req = std::make_shared<ConnRequestQueue>();
      key = nextRequest++;
      connRequests.emplace(key, req);
      waitCount++;
    } else {
      numOpen++;  // Counted before the open, so that concurrent callers respect the limit.
    }
  }
  if (cancelled) return ctx.Err();
  if (idle != nullptr) {
    if (idle_expired) {
      (void)idle->Close();
      return BadConnectionError();
    }
    return HandOut(ctx, std::move(idle), out);
  }
  if (req != nullptr) return AwaitRequest(ctx, done, req, key, out);
  return OpenCounted(ctx, out);
}

Error DB::HandOut(Context& ctx, std::shared_ptr<driverConn> dc, std::shared_ptr<driverConn>* out) {
  if (Error err = dc->ResetSessionIfDue(ctx); Is(err, BadConnectionError())) {
    (void)dc->Close();
    return err;
  }
  *out = std::move(dc);
  return Error();
}

Error DB::AwaitRequest(Context& ctx, const DoneSignal* done,
                       const std::shared_ptr<ConnRequestQueue>& req, uint64_t key,
                       std::shared_ptr<driverConn>* out) {
  auto wait_start = MonotonicNow();
  connRequest ret;
  ConnRequestQueue::Outcome outcome = req->Receive(done, &ret);
  waitDuration.fetch_add(
      std::chrono::duration_cast<std::chrono::nanoseconds>(MonotonicNow() - wait_start).count());
  switch (outcome) {
    case ConnRequestQueue::Outcome::kDone: {
      {
        log::MutexLock lock(&mu);
        connRequests.erase(key);
      }
      // Withdrawn: nothing can arrive now, but a connection may have arrived meanwhile.
      connRequest late;
      if (req->TryTake(&late) && late.conn != nullptr) putConn(late.conn, late.err, false);
      return ctx.Err();
    }
    case ConnRequestQueue::Outcome::kClosed:
      return DatabaseClosedError();
    case ConnRequestQueue::Outcome::kResult:
      break;
  }
  if (ret.conn == nullptr) return ret.err;
  return HandOut(ctx, std::move(ret.conn), out);
}

Error DB::OpenCounted(Context& ctx, std::shared_ptr<driverConn>* out) {
  std::unique_ptr<Conn> driver_conn;
  if (Error err = connector->Connect(ctx, &driver_conn); !err.ok()) {
    log::MutexLock lock(&mu);
    numOpen--;
    maybeOpenNewConnections();
    return err;
  }
  std::shared_ptr<driverConn> dc(new driverConn(this, std::move(driver_conn), MonotonicNow()));
  {
    log::MutexLock lock(&mu);
    AddDependencyLocked(dc.get(), dc.get());
    dc->MarkOut(*this);
  }
  *out = std::move(dc);
  return Error();
}

void DB::putConn(const std::shared_ptr<driverConn>& dc, Error err, bool reset_session) {
  // Misuse first: a connection that is not out belongs to no caller here, and validating it would
  // call its driver and mark another caller's connection for reset.
  {
    log::MutexLock lock(&mu);
    if (!dc->InUse(*this)) log::Panic("sql: connection returned that was never out");
  }
  // The driver is asked without mu. The connection stays out meanwhile: only this caller holds it.
  if (!Is(err, BadConnectionError()) && !dc->CheckUsable(reset_session)) err = BadConnectionError();
  bool close_it;
  {
    log::MutexLock lock(&mu);
    // Checked again: two misused returns of one connection may both have passed the first check.
    if (!dc->InUse(*this)) log::Panic("sql: connection returned that was never out");
    if (!Is(err, BadConnectionError()) && dc->Expired(maxLifetime)) {
      maxLifetimeClosed++;
      err = BadConnectionError();
    }
    dc->MarkReturned(*this, MonotonicNow());
    if (Is(err, BadConnectionError())) {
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
