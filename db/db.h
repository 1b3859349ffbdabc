// The database handle: a pool of driver connections for one data source.
//
// OpenDB creates a handle around a Connector without opening anything. conn hands out a pooled
// connection, the most recently returned idle one or a new one; when the open limit is reached it
// queues a request and waits. putConn takes a connection back and hands it to a waiting request,
// keeps it idle or closes it. The handle's connection-opener task opens connections for queued
// requests as slots free up. Close releases the handle; the opener task outlives it briefly and
// ends by itself. All operations are safe for concurrent use.
//
// Lock order: DB::mu before driverConn::mu, never the reverse; a request's or the opener queue's
// own lock is taken last, and a context's done signal's lock before either of those. The connector
// and the driver are called without DB::mu, except for closing a connection that the opener task
// made when there was no use for it.
#ifndef STAMP_DB_DB_H_
#define STAMP_DB_DB_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/context.h"
#include "db/driver.h"
#include "db/errors.h"
#include "db/signal_queue.h"
#include "log/base/error.h"
#include "log/base/mutex.h"
#include "log/base/thread_annotations.h"

namespace stamp::db {

class driverConn;
class ConnRequestQueue;

// Where conn takes a connection from.
enum class ConnPolicy {
  kOpenNew,    // a new connection, whatever is idle
  kIdleFirst,  // the most recently returned idle connection, else a new one
};

// The one result a pending request receives: a connection or the error of a failed open.
struct connRequest {
  std::shared_ptr<driverConn> conn;
  Error err;
};

class DB {
  // Lets OpenDB, alone, construct a DB through std::make_shared (one allocation for the handle and
  // its reference count).
  struct PrivateTag {
    explicit PrivateTag() = default;
  };

 public:
  DB(PrivateTag, std::shared_ptr<Connector> connector,
     std::unordered_map<driverConn*, std::string> lastPut,
     std::map<uint64_t, std::shared_ptr<ConnRequestQueue>> connRequests, CancelFunc stop);
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;
  ~DB();

  // Marks the handle closed, closes the idle connections, releases the waiting requests, cancels
  // the opener task (without waiting for it) and closes the connector if it is a Closer. Returns
  // the last error met, or none. Only the first call acts; later ones return no error.
  Error Close() STAMP_EXCLUDES(mu);

  // Hands out a connection in use. On failure *dc is null and the error is
  // DatabaseClosedError(), the error of ctx, BadConnectionError() for an idle connection found
  // expired or unusable, or the open's.
  // REQUIRES: ctx outlives the call.
  Error conn(Context& ctx, ConnPolicy policy, std::shared_ptr<driverConn>* dc) STAMP_EXCLUDES(mu);

  // Takes back a connection that conn handed out, with the error the caller met on it (a bad
  // connection, BadConnectionError(), is closed) and whether to reset its session before its next
  // use. Putting back a connection that is not out is an unrecovered failure.
  // REQUIRES: dc != nullptr and was handed out by this handle.
  void putConn(const std::shared_ptr<driverConn>& dc, Error err, bool reset_session)
      STAMP_EXCLUDES(mu);

  // Test-only: the limits, which nothing else changes. Setting a limit closes nothing.
  void SetMaxOpenConnsForTesting(int64_t n) STAMP_EXCLUDES(mu);
  void SetMaxIdleConnsForTesting(int64_t n) STAMP_EXCLUDES(mu);
  void SetConnMaxLifetimeForTesting(std::chrono::nanoseconds d) STAMP_EXCLUDES(mu);
  // Test-only: blocks until the connection-opener task has ended and let go of the handle, which
  // happens only after Close.
  void WaitForOpenerExitForTesting() const { opener_exited->Wait(); }
  // Test-only: a snapshot of the pool's counters.
  struct Counts {
    int64_t numOpen;
    int64_t idle;
    int64_t pending_requests;
    int64_t waitCount;
    int64_t maxIdleClosed;
    int64_t maxLifetimeClosed;
    uint64_t numClosed;
  };
  Counts CountsForTesting() STAMP_EXCLUDES(mu);

 private:
  friend std::shared_ptr<DB> OpenDB(std::shared_ptr<Connector> connector);
  friend class driverConn;

  // The connection-opener task's body.
  static void connectionOpener(const std::shared_ptr<DB>& db, const std::shared_ptr<Context>& ctx);
  // Opens one connection for a request; the signal's sender has already counted it in numOpen.
  void openNewConnection(Context& ctx) STAMP_EXCLUDES(mu);
  // Signals the opener task once for each pending request that fits under the open limit.
  void maybeOpenNewConnections() STAMP_REQUIRES(mu);
  // Gives dc (or err, when dc is null) to a pending request, or keeps dc idle. False when it
  // placed nothing; the caller then closes dc.
  bool putConnDBLocked(const std::shared_ptr<driverConn>& dc, Error err) STAMP_REQUIRES(mu);
  int64_t IdleLimitLocked() const STAMP_REQUIRES(mu);
  void AddDependencyLocked(driverConn* x, const void* dep) STAMP_REQUIRES(mu);
  // Returns the final close of x when this was its last dependant, else an action that does
  // nothing. The caller runs it after releasing mu.
  std::function<Error()> DropDependencyLocked(driverConn* x, const void* dep) STAMP_REQUIRES(mu);

  // The ways conn goes on once it has chosen (the choice is made under mu; these run without it):
  // hand out an idle connection, wait for a queued request's result, or open a new connection
  // (already counted in numOpen).
  Error HandOut(Context& ctx, std::shared_ptr<driverConn> dc, std::shared_ptr<driverConn>* out)
      STAMP_EXCLUDES(mu);
  Error AwaitRequest(Context& ctx, const DoneSignal* done,
                     const std::shared_ptr<ConnRequestQueue>& req, uint64_t key,
                     std::shared_ptr<driverConn>* out) STAMP_EXCLUDES(mu);
  Error OpenCounted(Context& ctx, std::shared_ptr<driverConn>* out) STAMP_EXCLUDES(mu);

  // Added to atomically.
  std::atomic<int64_t> waitDuration{0};  // Nanoseconds that callers spent waiting on requests.
  // Constant after construction.
  const std::shared_ptr<Connector> connector;
  // Added to atomically.
  std::atomic<uint64_t> numClosed{0};  // Connections whose final close has run.

  log::Mutex mu;
  std::vector<std::shared_ptr<driverConn>> freeConn STAMP_GUARDED_BY(mu);  // Oldest first.
  std::map<uint64_t, std::shared_ptr<ConnRequestQueue>> connRequests STAMP_GUARDED_BY(mu);
  uint64_t nextRequest STAMP_GUARDED_BY(mu) = 0;
  // Open connections plus opens under way.
  int64_t numOpen STAMP_GUARDED_BY(mu) = 0;
  // One signal for each connection the opener task is to open. Made with the handle; has its own
  // lock, so it is used without mu.
  SignalQueue openerCh;
  bool closed STAMP_GUARDED_BY(mu) = false;
  // Made on first use.
  std::unique_ptr<std::unordered_map<driverConn*, std::unordered_set<const void*>>> dep
      STAMP_GUARDED_BY(mu);
  std::unordered_map<driverConn*, std::string> lastPut STAMP_GUARDED_BY(mu);
  int64_t maxIdleCount STAMP_GUARDED_BY(mu) = 0;                 // 0 means 2; below 0 means 0.
  int64_t maxOpen STAMP_GUARDED_BY(mu) = 0;                      // 0 or less means no limit.
  std::chrono::nanoseconds maxLifetime STAMP_GUARDED_BY(mu){0};  // 0 or less means no limit.
  std::chrono::nanoseconds maxIdleTime STAMP_GUARDED_BY(mu){0};  // 0 or less means none.
  // The cleaner task's wake-up queue; absent while no cleaner task runs, which nothing starts.
  std::unique_ptr<SignalQueue> cleanerCh STAMP_GUARDED_BY(mu);
  int64_t waitCount STAMP_GUARDED_BY(mu) = 0;
  int64_t maxIdleClosed STAMP_GUARDED_BY(mu) = 0;
  // Counted by the cleaner task, which never runs here.
  [[maybe_unused]] int64_t maxIdleTimeClosed STAMP_GUARDED_BY(mu) = 0;
  int64_t maxLifetimeClosed STAMP_GUARDED_BY(mu) = 0;
  // Constant after construction: cancels the handle's context, which ends the opener task.
  const CancelFunc stop;

  // Closed by the opener task as it ends; shared with the task, which outlives its hold on the
  // handle.
  const std::shared_ptr<DoneSignal> opener_exited = std::make_shared<DoneSignal>();
};

// A pooled connection: one driver connection with the pool's bookkeeping. Handed out by
// DB::conn and taken back by DB::putConn; its operations belong to the handle.
class driverConn : public std::enable_shared_from_this<driverConn> {
 public:
  driverConn(const driverConn&) = delete;
  driverConn& operator=(const driverConn&) = delete;

 private:
  friend class DB;

  driverConn(DB* db, std::unique_ptr<Conn> driver_conn, std::chrono::steady_clock::time_point now)
      : db(db), created_at(now), driver_conn(std::move(driver_conn)), returned_at(now) {}

  bool Expired(std::chrono::nanoseconds lifetime) const;
  // Resets the session if a reset is due; the reset's error, if any.
  Error ResetSessionIfDue(Context& ctx) STAMP_EXCLUDES(mu);
  // Records a due reset and asks the driver connection whether it is still usable.
  bool CheckUsable(bool needs_reset) STAMP_EXCLUDES(mu);
  // Marks the connection closed and returns the action that finishes closing it, to be run after
  // the handle's lock is released.
  std::function<Error()> BeginCloseLocked(DB& handle) STAMP_REQUIRES(handle.mu) STAMP_EXCLUDES(mu);
  Error Close() STAMP_EXCLUDES(db->mu, mu);
  // Closes the driver connection and gives its slot back to the pool.
  Error FinishClose() STAMP_EXCLUDES(db->mu, mu);

  // The pool's bookkeeping, for the handle's code, which holds the lock of these fields as
  // handle.mu. That is db->mu, for a driverConn is made only by its own handle, with db = &handle;
  // each accessor tells the analysis so.
  bool InUse([[maybe_unused]] const DB& handle) const STAMP_REQUIRES(handle.mu) {
    db->mu.AssertHeld();
    return in_use;
  }
  void MarkOut([[maybe_unused]] const DB& handle) STAMP_REQUIRES(handle.mu) {
    db->mu.AssertHeld();
    in_use = true;
  }
  void MarkReturned([[maybe_unused]] const DB& handle, std::chrono::steady_clock::time_point now)
      STAMP_REQUIRES(handle.mu) {
    db->mu.AssertHeld();
    in_use = false;
    returned_at = now;
  }

  // Constant after construction.
  DB* const db;  // REQUIRES: the handle outlives the connection.
  const std::chrono::steady_clock::time_point created_at;

  log::Mutex mu;                                           // Taken after db->mu, never before.
  std::unique_ptr<Conn> driver_conn STAMP_GUARDED_BY(mu);  // Null after the final close.
  bool need_reset STAMP_GUARDED_BY(mu) = false;
  bool closed STAMP_GUARDED_BY(mu) = false;

  // The pool's bookkeeping, kept by the handle.
  bool in_use STAMP_GUARDED_BY(db->mu) = false;
  std::chrono::steady_clock::time_point returned_at STAMP_GUARDED_BY(db->mu);
};

// Creates a handle around connector and starts its connection-opener task. Opens no connection
// and calls nothing of the connector. The caller owns the handle until it calls Close.
// REQUIRES: connector != nullptr.
std::shared_ptr<DB> OpenDB(std::shared_ptr<Connector> connector);

}  // namespace stamp::db

#endif  // STAMP_DB_DB_H_
