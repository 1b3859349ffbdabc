#include "db/db.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "db/errors.h"
#include "db/registry.h"
#include "gtest/gtest.h"
#include "log/base/panic.h"
#include "log/base/process.h"

namespace stamp::db {
namespace {

// The layer's start-up action makes DatabaseClosedError(); a test process runs it once.
void InitLayerOnce() {
  static std::once_flag once;
  std::call_once(once, InitDatabaseLayer);
}

// What the fake driver connections and connectors saw and what they are to do. Connection ids
// are given in the order of the successful connects.
struct FakeState {
  std::mutex mu;
  int connects = 0;                  // Connect calls, failed ones included.
  std::vector<int> closes;           // Close calls, by connection id.
  std::deque<Error> connect_errors;  // The next Connect calls fail with these, in order.
  int fail_every = 0;                // When above 0, every fail_every-th Connect fails.
  std::vector<Error> close_errors;   // What Close returns, by connection id.
  Error reset_result;                // What ResetSession returns.
  int resets = 0;
  bool valid = true;            // What IsValid says.
  bool announce_valid = false;  // IsValid writes "IsValid called\n" to standard error.
  int connector_closes = 0;
  Error connector_close_error;
  std::atomic<int> live{0};  // Driver connections not yet destroyed.
  // When set, Connect waits for it before anything else; blocked counts the Connects waiting.
  std::shared_future<void> gate;
  std::atomic<int> blocked{0};

  int Connects() {
    std::lock_guard<std::mutex> l(mu);
    return connects;
  }
  int Closes(int id) {
    std::lock_guard<std::mutex> l(mu);
    return id < static_cast<int>(closes.size()) ? closes[id] : 0;
  }
};

class FakeConn final : public Conn, public SessionResetter, public Validator {
 public:
  FakeConn(int id, std::shared_ptr<FakeState> s) : id_(id), s_(std::move(s)) { s_->live++; }
  ~FakeConn() override { s_->live--; }
  Error Begin(std::unique_ptr<Tx>*) override { return NewError("not supported"); }
  Error Prepare(std::string_view, std::unique_ptr<Stmt>*) override {
    return NewError("not supported");
  }
  Error Close() override {
    std::lock_guard<std::mutex> l(s_->mu);
    s_->closes[id_]++;
    return id_ < static_cast<int>(s_->close_errors.size()) ? s_->close_errors[id_] : Error();
  }
  Error ResetSession(Context&) override {
    std::lock_guard<std::mutex> l(s_->mu);
    s_->resets++;
    return s_->reset_result;
  }
  bool IsValid() override {
    std::lock_guard<std::mutex> l(s_->mu);
    if (s_->announce_valid) static_cast<void>(!::write(2, "IsValid called\n", 15));
    return s_->valid;
  }

 private:
  const int id_;
  const std::shared_ptr<FakeState> s_;
};

class FakeConnector : public Connector {
 public:
  explicit FakeConnector(std::shared_ptr<FakeState> s) : s_(std::move(s)) {}
  Error Connect(Context&, std::unique_ptr<Conn>* conn) override {
    std::shared_future<void> gate;
    {
      std::lock_guard<std::mutex> l(s_->mu);
      gate = s_->gate;
    }
    if (gate.valid()) {
      s_->blocked++;
      gate.wait();
    }
    std::lock_guard<std::mutex> l(s_->mu);
    s_->connects++;
    if (!s_->connect_errors.empty()) {
      Error err = s_->connect_errors.front();
      s_->connect_errors.pop_front();
      return err;
    }
    if (s_->fail_every > 0 && s_->connects % s_->fail_every == 0) return NewError("refused");
    int id = static_cast<int>(s_->closes.size());
    s_->closes.push_back(0);
    *conn = std::make_unique<FakeConn>(id, s_);
    return Error();
  }
  std::shared_ptr<db::Driver> Driver() override { return nullptr; }

 protected:
  const std::shared_ptr<FakeState> s_;
};

class ClosingConnector final : public FakeConnector, public Closer {
 public:
  using FakeConnector::FakeConnector;
  Error Close() override {
    std::lock_guard<std::mutex> l(s_->mu);
    s_->connector_closes++;
    return s_->connector_close_error;
  }
};

// Waits, with a generous bound that only guards against a hang, until pred holds.
template <class Pred>
bool Eventually(Pred pred) {
  for (int i = 0; i < 60000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

// Runs conn on its own thread, as a caller that may have to wait.
class AsyncConn {
 public:
  AsyncConn(DB& db, Context& ctx)
      : thread_([&db, &ctx, this] {
          err_ = db.conn(ctx, ConnPolicy::kIdleFirst, &dc_);
          returned_ = true;
        }) {}
  ~AsyncConn() {
    if (thread_.joinable()) thread_.join();
  }
  Error Join(std::shared_ptr<driverConn>* dc) {
    if (!Eventually([this] { return returned_.load(); })) {
      ADD_FAILURE() << "the caller is still waiting";
      std::abort();  // It cannot be joined.
    }
    thread_.join();
    *dc = dc_;
    return err_;
  }

 private:
  Error err_;
  std::shared_ptr<driverConn> dc_;
  std::atomic<bool> returned_{false};
  std::thread thread_;
};

class DBTest : public testing::Test {
 protected:
  DBTest() {
    InitLayerOnce();
    db_ = OpenDB(std::make_shared<FakeConnector>(s_));
  }
  ~DBTest() override {
    db_->Close();
    db_->WaitForOpenerExitForTesting();
  }

  std::shared_ptr<driverConn> MustConn(ConnPolicy strategy = ConnPolicy::kIdleFirst) {
    std::shared_ptr<driverConn> dc;
    Error err = db_->conn(*Background(), strategy, &dc);
    EXPECT_TRUE(err.ok()) << err.Text();
    EXPECT_NE(dc, nullptr);
    return dc;
  }

  // Takes the only open slot and starts a caller that has to wait for it.
  void WaitingCallerOnFullPool(Context& ctx, std::shared_ptr<driverConn>* held,
                               std::unique_ptr<AsyncConn>* caller) {
    db_->SetMaxOpenConnsForTesting(1);
    *held = MustConn();
    *caller = std::make_unique<AsyncConn>(*db_, ctx);
    ASSERT_TRUE(Eventually([&] { return db_->CountsForTesting().pending_requests == 1; }));
  }

  std::shared_ptr<FakeState> s_ = std::make_shared<FakeState>();
  std::shared_ptr<DB> db_;
};

// Closed at once, the handle is often closed before its opener task has run at all; the task must
// then end without opening anything.
TEST(DBOpenCloseTest, CreatedAndClosedAtOnceTouchesNothing) {
  InitLayerOnce();
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    auto s = std::make_shared<FakeState>();
    std::shared_ptr<DB> db = OpenDB(std::make_shared<ClosingConnector>(s));
    EXPECT_TRUE(db->Close().ok());
    EXPECT_EQ(s->connector_closes, 1);
    // A second Close does nothing at all.
    EXPECT_TRUE(db->Close().ok());
    EXPECT_EQ(s->connector_closes, 1);
    db->WaitForOpenerExitForTesting();
    EXPECT_EQ(s->Connects(), 0);
    EXPECT_EQ(db->CountsForTesting().numOpen, 0);
  }
}

// The opener task shares the handle while it runs and lets go of it once it has ended, so the
// handle is freed with its last outside reference.
TEST(DBOpenCloseTest, OpenerLetsGoOfTheHandleWhenItEnds) {
  InitLayerOnce();
  auto s = std::make_shared<FakeState>();
  std::shared_ptr<DB> db = OpenDB(std::make_shared<FakeConnector>(s));
  std::weak_ptr<DB> weak = db;
  std::shared_ptr<driverConn> dc;
  ASSERT_TRUE(db->conn(*Background(), ConnPolicy::kIdleFirst, &dc).ok());
  db->putConn(dc, Error(), false);
  ASSERT_TRUE(db->Close().ok());
  db->WaitForOpenerExitForTesting();
  db.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(s->live.load(), 0);
}

TEST_F(DBTest, ConnOnAClosedHandleFailsWithoutCallingTheDriver) {
  ASSERT_TRUE(db_->Close().ok());
  for (auto strategy : {ConnPolicy::kIdleFirst, ConnPolicy::kOpenNew}) {
    std::shared_ptr<driverConn> dc;
    EXPECT_EQ(db_->conn(*Background(), strategy, &dc), DatabaseClosedError());
    EXPECT_EQ(dc, nullptr);
  }
  EXPECT_EQ(DatabaseClosedError().Text(), "sql: database is closed");
  EXPECT_EQ(s_->Connects(), 0);
}

TEST_F(DBTest, ConnWithACancelledContextFailsWithItsError) {
  CancelFunc cancel;
  auto ctx = WithCancel(Background(), &cancel);
  cancel();
  std::shared_ptr<driverConn> dc;
  EXPECT_EQ(db_->conn(*ctx, ConnPolicy::kIdleFirst, &dc), ContextCanceledError());
  EXPECT_EQ(s_->Connects(), 0);
}

TEST_F(DBTest, ThirdConnectionPutBackIsClosedWhenTheIdleListIsFull) {
  auto a = MustConn(), b = MustConn(), c = MustConn();
  db_->putConn(a, Error(), false);
  db_->putConn(b, Error(), false);
  db_->putConn(c, Error(), false);
  DB::Counts counts = db_->CountsForTesting();
  EXPECT_EQ(counts.idle, 2);
  EXPECT_EQ(counts.maxIdleClosed, 1);
  EXPECT_EQ(counts.numOpen, 2);
  EXPECT_EQ(counts.numClosed, 1u);
  EXPECT_EQ(s_->Closes(0), 0);
  EXPECT_EQ(s_->Closes(1), 0);
  EXPECT_EQ(s_->Closes(2), 1);
}

TEST_F(DBTest, ConnectionPutBackAboveTheOpenLimitIsClosed) {
  auto a = MustConn(), b = MustConn();
  db_->SetMaxOpenConnsForTesting(1);
  // Two open against a limit of one: the first back is closed, the second fits and is kept.
  db_->putConn(a, Error(), false);
  EXPECT_EQ(s_->Closes(0), 1);
  db_->putConn(b, Error(), false);
  EXPECT_EQ(s_->Closes(1), 0);
  EXPECT_EQ(db_->CountsForTesting().idle, 1);
  EXPECT_EQ(db_->CountsForTesting().maxIdleClosed, 0);
}

TEST_F(DBTest, IdleLimitFollowsItsSetting) {
  struct Case {
    int64_t limit;
    int64_t idle;
  };
  for (Case c : {Case{-1, 0}, Case{0, 2}, Case{1, 1}, Case{3, 3}}) {
    SCOPED_TRACE(c.limit);
    db_->SetMaxIdleConnsForTesting(c.limit);
    std::vector<std::shared_ptr<driverConn>> out;
    out.reserve(4);
    for (int i = 0; i < 4; ++i) out.push_back(MustConn(ConnPolicy::kOpenNew));
    for (auto& dc : out) db_->putConn(dc, Error(), false);
    EXPECT_EQ(db_->CountsForTesting().idle, c.idle);
    // Empty the idle list for the next case.
    db_->SetMaxIdleConnsForTesting(-1);
    for (int64_t i = 0; i < c.idle; ++i) db_->putConn(MustConn(), Error(), false);
    ASSERT_EQ(db_->CountsForTesting().idle, 0);
  }
}

TEST_F(DBTest, MostRecentlyReturnedConnectionIsReusedFirst) {
  auto first = MustConn(), second = MustConn();
  db_->putConn(first, Error(), false);
  db_->putConn(second, Error(), false);
  EXPECT_EQ(MustConn(), second);
  EXPECT_EQ(MustConn(), first);
  EXPECT_EQ(s_->Connects(), 2);
}

TEST_F(DBTest, AlwaysNewConnLeavesIdleConnectionsAlone) {
  db_->putConn(MustConn(), Error(), false);
  auto fresh = MustConn(ConnPolicy::kOpenNew);
  EXPECT_EQ(s_->Connects(), 2);
  EXPECT_EQ(db_->CountsForTesting().idle, 1);
  db_->putConn(fresh, Error(), false);
}

TEST_F(DBTest, FailedOpenIsReturnedAndFreesItsSlot) {
  Error refused = NewError("connection refused");
  s_->connect_errors.push_back(refused);
  std::shared_ptr<driverConn> dc;
  EXPECT_EQ(db_->conn(*Background(), ConnPolicy::kIdleFirst, &dc), refused);
  EXPECT_EQ(dc, nullptr);
  EXPECT_EQ(db_->CountsForTesting().numOpen, 0);
}

TEST_F(DBTest, PutConnKeepsOrClosesByWhatTheConnectionIsWorth) {
  Error other = NewError("syntax error");
  Error wrapped_bad(std::make_shared<wrapError>("query failed", BadConnectionError()));
  struct Case {
    const char* name;
    Error err;
    bool valid;
    bool expired;
    bool kept;
  };
  const Case cases[] = {
      {"healthy", Error(), true, false, true},
      {"other error", other, true, false, true},
      {"bad connection", BadConnectionError(), true, false, false},
      {"wrapped bad connection", wrapped_bad, true, false, false},
      {"reports itself invalid", Error(), false, false, false},
      {"outlived its lifetime", Error(), true, true, false},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_->SetConnMaxLifetimeForTesting(std::chrono::nanoseconds(0));
    auto dc = MustConn(ConnPolicy::kOpenNew);
    {
      std::lock_guard<std::mutex> l(s_->mu);
      s_->valid = c.valid;
    }
    if (c.expired) {
      db_->SetConnMaxLifetimeForTesting(std::chrono::nanoseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int64_t lifetime_closed = db_->CountsForTesting().maxLifetimeClosed;
    db_->putConn(dc, c.err, false);
    EXPECT_EQ(s_->Closes(id), c.kept ? 0 : 1);
    EXPECT_EQ(db_->CountsForTesting().maxLifetimeClosed - lifetime_closed, c.expired ? 1 : 0);
    if (c.kept) {
      db_->SetConnMaxLifetimeForTesting(std::chrono::nanoseconds(0));
      EXPECT_EQ(MustConn(), dc);
      db_->putConn(dc, BadConnectionError(), false);  // Out of the way of the next case.
    }
    ++id;
  }
  EXPECT_EQ(db_->CountsForTesting().numOpen, 0);
}

TEST_F(DBTest, ExpiredIdleConnectionIsClosedAndReportedBad) {
  auto dc = MustConn();
  db_->putConn(dc, Error(), false);
  db_->SetConnMaxLifetimeForTesting(std::chrono::nanoseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::shared_ptr<driverConn> got;
  EXPECT_EQ(db_->conn(*Background(), ConnPolicy::kIdleFirst, &got), BadConnectionError());
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(s_->Closes(0), 1);
  EXPECT_EQ(db_->CountsForTesting().maxLifetimeClosed, 1);
  EXPECT_EQ(db_->CountsForTesting().numOpen, 0);
}

TEST_F(DBTest, SessionIsResetBeforeReuseWhenAsked) {
  Error other = NewError("reset hiccup");
  struct Case {
    const char* name;
    bool reset;
    Error result;
    bool handed_out;
  };
  const Case cases[] = {
      {"no reset asked", false, BadConnectionError(), true},
      {"reset succeeds", true, Error(), true},
      {"reset fails otherwise", true, other, true},
      {"reset finds it bad", true, BadConnectionError(), false},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dc = MustConn(ConnPolicy::kOpenNew);
    db_->putConn(dc, Error(), c.reset);
    int resets_before;
    {
      std::lock_guard<std::mutex> l(s_->mu);
      s_->reset_result = c.result;
      resets_before = s_->resets;
    }
    std::shared_ptr<driverConn> got;
    Error err = db_->conn(*Background(), ConnPolicy::kIdleFirst, &got);
    EXPECT_EQ(s_->resets - resets_before, c.reset ? 1 : 0);
    if (c.handed_out) {
      EXPECT_TRUE(err.ok());
      EXPECT_EQ(got, dc);
      db_->putConn(got, BadConnectionError(), false);
    } else {
      EXPECT_EQ(err, BadConnectionError());
      EXPECT_EQ(got, nullptr);
      EXPECT_EQ(s_->Closes(id), 1);
    }
    ++id;
  }
}

TEST_F(DBTest, ConnectionPutBackGoesToTheWaitingCaller) {
  std::shared_ptr<driverConn> held;
  std::unique_ptr<AsyncConn> caller;
  WaitingCallerOnFullPool(*Background(), &held, &caller);
  db_->putConn(held, Error(), false);
  std::shared_ptr<driverConn> got;
  EXPECT_TRUE(caller->Join(&got).ok());
  EXPECT_EQ(got, held);
  EXPECT_EQ(db_->CountsForTesting().waitCount, 1);
  db_->putConn(got, Error(), false);
}

TEST_F(DBTest, BadConnectionPutBackLetsTheOpenerServeTheWaitingCaller) {
  std::shared_ptr<driverConn> held;
  std::unique_ptr<AsyncConn> caller;
  WaitingCallerOnFullPool(*Background(), &held, &caller);
  db_->putConn(held, BadConnectionError(), false);
  std::shared_ptr<driverConn> got;
  EXPECT_TRUE(caller->Join(&got).ok());
  ASSERT_NE(got, nullptr);
  EXPECT_NE(got, held);
  EXPECT_EQ(s_->Closes(0), 1);
  EXPECT_EQ(s_->Connects(), 2);
  db_->putConn(got, Error(), false);
}

TEST_F(DBTest, OpenerFailureIsHandedToTheWaitingCaller) {
  std::shared_ptr<driverConn> held;
  std::unique_ptr<AsyncConn> caller;
  WaitingCallerOnFullPool(*Background(), &held, &caller);
  Error refused = NewError("connection refused");
  {
    std::lock_guard<std::mutex> l(s_->mu);
    s_->connect_errors.push_back(refused);
  }
  db_->putConn(held, BadConnectionError(), false);
  std::shared_ptr<driverConn> got;
  EXPECT_EQ(caller->Join(&got), refused);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(db_->CountsForTesting().numOpen, 0);
}

TEST_F(DBTest, CloseReleasesAWaitingCaller) {
  std::shared_ptr<driverConn> held;
  std::unique_ptr<AsyncConn> caller;
  WaitingCallerOnFullPool(*Background(), &held, &caller);
  EXPECT_TRUE(db_->Close().ok());
  std::shared_ptr<driverConn> got;
  EXPECT_EQ(caller->Join(&got), DatabaseClosedError());
  EXPECT_EQ(got, nullptr);
  // Nothing is placed once the handle is closed.
  db_->putConn(held, Error(), false);
  EXPECT_EQ(s_->Closes(0), 1);
  EXPECT_EQ(db_->CountsForTesting().idle, 0);
}

// Close returns while the opener task is still inside Connect for a waiting caller; the task then
// finds the handle closed and closes what it opened.
TEST_F(DBTest, CloseDoesNotWaitForTheOpenerWhichThenClosesItsLateConnection) {
  std::shared_ptr<driverConn> held;
  std::unique_ptr<AsyncConn> caller;
  WaitingCallerOnFullPool(*Background(), &held, &caller);
  std::promise<void> gate;
  {
    std::lock_guard<std::mutex> l(s_->mu);
    s_->gate = gate.get_future().share();
  }
  // The bad connection's close frees the slot, and the opener task opens one for the caller.
  db_->putConn(held, BadConnectionError(), false);
  ASSERT_TRUE(Eventually([&] { return s_->blocked.load() == 1; }));
  EXPECT_TRUE(db_->Close().ok());
  std::shared_ptr<driverConn> got;
  EXPECT_EQ(caller->Join(&got), DatabaseClosedError());
  gate.set_value();
  db_->WaitForOpenerExitForTesting();
  EXPECT_EQ(s_->Connects(), 2);
  EXPECT_EQ(s_->Closes(0), 1);
  EXPECT_EQ(s_->Closes(1), 1);
  EXPECT_EQ(s_->live.load(), 0);
}

TEST_F(DBTest, CancelledCallerWithdrawsItsRequest) {
  CancelFunc cancel;
  auto ctx = WithCancel(Background(), &cancel);
  std::shared_ptr<driverConn> held;
  std::unique_ptr<AsyncConn> caller;
  WaitingCallerOnFullPool(*ctx, &held, &caller);
  cancel();
  std::shared_ptr<driverConn> got;
  EXPECT_EQ(caller->Join(&got), ContextCanceledError());
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(db_->CountsForTesting().pending_requests, 0);
  // The connection comes back to the idle list, not to the withdrawn request.
  db_->putConn(held, Error(), false);
  EXPECT_EQ(db_->CountsForTesting().idle, 1);
}

TEST(DBCloseTest, ReturnsTheLastErrorMet) {
  InitLayerOnce();
  Error first = NewError("first close failed"), second = NewError("second close failed");
  Error connector_err = NewError("connector close failed");
  struct Case {
    const char* name;
    bool closer;
    std::vector<Error> close_errors;
    Error connector_error;
    Error want;
  };
  const Case cases[] = {
      {"later idle connection wins", false, {first, second}, Error(), second},
      {"a later success keeps the error", false, {first, Error()}, Error(), first},
      {"connector close wins", true, {first, second}, connector_err, connector_err},
      {"connector success keeps the error", true, {first, Error()}, Error(), first},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = std::make_shared<FakeState>();
    s->close_errors = c.close_errors;
    s->connector_close_error = c.connector_error;
    std::shared_ptr<Connector> connector =
        c.closer ? std::make_shared<ClosingConnector>(s) : std::make_shared<FakeConnector>(s);
    auto db = OpenDB(connector);
    std::shared_ptr<driverConn> a, b;
    ASSERT_TRUE(db->conn(*Background(), ConnPolicy::kIdleFirst, &a).ok());
    ASSERT_TRUE(db->conn(*Background(), ConnPolicy::kIdleFirst, &b).ok());
    db->putConn(a, Error(), false);
    db->putConn(b, Error(), false);
    EXPECT_EQ(db->Close(), c.want);
    EXPECT_EQ(s->Closes(0), 1);
    EXPECT_EQ(s->Closes(1), 1);
    EXPECT_EQ(db->CountsForTesting().numClosed, 2u);
    EXPECT_TRUE(db->Close().ok());
    db->WaitForOpenerExitForTesting();
  }
}

TEST(DBDeathTest, PuttingBackAConnectionThatIsNotOutIsAnUnrecoveredFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(log::RunTask([] {
                InitLayerOnce();
                auto db = OpenDB(std::make_shared<FakeConnector>(std::make_shared<FakeState>()));
                std::shared_ptr<driverConn> dc;
                if (!db->conn(*Background(), ConnPolicy::kIdleFirst, &dc).ok()) return;
                db->putConn(dc, Error(), false);
                db->putConn(dc, Error(), false);
              }),
              testing::ExitedWithCode(2), "panic: sql: connection returned that was never out\n\n");
}

// The misuse is found before the driver is asked anything: the report is all that standard error
// shows, and the idle connection is not marked for a reset it was never due.
TEST(DBDeathTest, PuttingBackAConnectionThatIsNotOutAsksTheDriverNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(log::RunTask([] {
                InitLayerOnce();
                auto s = std::make_shared<FakeState>();
                auto db = OpenDB(std::make_shared<FakeConnector>(s));
                std::shared_ptr<driverConn> dc;
                if (!db->conn(*Background(), ConnPolicy::kIdleFirst, &dc).ok()) return;
                db->putConn(dc, Error(), false);
                {
                  std::lock_guard<std::mutex> l(s->mu);
                  s->announce_valid = true;
                }
                db->putConn(dc, Error(), true);
              }),
              testing::ExitedWithCode(2),
              "^panic: sql: connection returned that was never out\n\n");
}

// Many callers against a small pool, some finding their connection bad, some opens failing and
// some callers giving up when a context that another thread cancels at random moments ends; the
// handle is closed after them or while they run. Every connection opened must be closed exactly
// once and no caller may be left waiting.
TEST(DBStressTest, EveryConnectionIsClosedExactlyOnce) {
  InitLayerOnce();
  constexpr int kThreads = 8;
  constexpr int kCycles = 1500;
  for (bool close_while_running : {false, true}) {
    SCOPED_TRACE(close_while_running ? "closed while running" : "closed after");
    auto s = std::make_shared<FakeState>();
    s->fail_every = 13;
    auto db = OpenDB(std::make_shared<FakeConnector>(s));
    db->SetMaxOpenConnsForTesting(3);

    // A context shared by some of the calls, replaced by a new one as each is cancelled, so that
    // withdrawals race with deliveries to waiting requests.
    std::mutex ctx_mu;
    std::shared_ptr<Context> shared_ctx = Background();
    std::atomic<bool> stop_cancelling{false};
    std::thread canceller([&] {
      while (!stop_cancelling.load()) {
        CancelFunc cancel;
        std::shared_ptr<Context> ctx = WithCancel(Background(), &cancel);
        {
          std::lock_guard<std::mutex> l(ctx_mu);
          shared_ctx = ctx;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        cancel();
      }
    });

    std::atomic<int> cycles{0}, finished{0};
    std::vector<std::thread> workers;
    workers.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([&, t] {
        for (int i = 0; i < kCycles; ++i) {
          auto strategy = (i + t) % 5 == 0 ? ConnPolicy::kOpenNew : ConnPolicy::kIdleFirst;
          std::shared_ptr<Context> ctx = Background();
          if ((i + t) % 4 == 0) {
            std::lock_guard<std::mutex> l(ctx_mu);
            ctx = shared_ctx;
          }
          std::shared_ptr<driverConn> dc;
          Error err = db->conn(*ctx, strategy, &dc);
          cycles++;
          if (err == DatabaseClosedError()) break;
          if (!err.ok()) continue;
          db->putConn(dc, (i + t) % 7 == 0 ? BadConnectionError() : Error(), i % 3 == 0);
        }
        finished++;
      });
    }
    if (close_while_running) {
      bool enough = Eventually([&] { return cycles.load() >= kThreads * kCycles / 4; });
      EXPECT_TRUE(enough);
      EXPECT_TRUE(db->Close().ok());
    }
    bool all_finished = Eventually([&] { return finished.load() == kThreads; });
    if (!all_finished) {
      ADD_FAILURE() << "a caller is still waiting";
      std::abort();  // The hung workers cannot be joined.
    }
    for (auto& w : workers) w.join();
    stop_cancelling = true;
    canceller.join();
    EXPECT_TRUE(db->Close().ok());
    db->WaitForOpenerExitForTesting();

    std::lock_guard<std::mutex> l(s->mu);
    EXPECT_GT(s->closes.size(), 3u);
    for (size_t id = 0; id < s->closes.size(); ++id) {
      ASSERT_EQ(s->closes[id], 1) << "connection " << id;
    }
    EXPECT_EQ(s->live.load(), 0);
  }
}

}  // namespace
}  // namespace stamp::db
